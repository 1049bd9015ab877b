/*
 * Builds one of the four setup tab pages from its page id as a grid of labelled edits, check boxes
 * and drop-down lists. Each control that shows a key takes that key's name as its object name and
 * starts on the key's default. A path key also gets an Open button whose click runs browseForFile
 * or browseForFolder to fill the edit beside it.
 */
#include "odbc/setup/dsn_tab_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "odbc/settings/data_source_keys.h"

namespace {

// The drop-down lists by key, and their texts in index order (the index is
// the stored digit). A new page selects the key's default.
const KeyId comboId[] = {KeyId::kMode, KeyId::kErrMode};
const char* const comboTxt[][3] = {{"Learn", "Alert", "Block"},
                                   {"Same as Operation Mode", "Alert", "Block"}};

// The check boxes by key, and their texts. A new page checks those whose
// default is not 0.
const KeyId checkboxId[] = {KeyId::kThreadedDelivery, KeyId::kCheckSqlVariable,
                            KeyId::kAlertErrToLogOnly};
const char* const checkboxText[] = {"Multi-thread Delivery", "Check SQL Variables",
                                    "Alert ODBC Error To Log File Only"};

// `which` picks the same row of comboId and comboTxt, so 0 is Operation Mode and 1 is Error Mode;
// the combo is named after its key so the dialog can find it.
QComboBox* makeCombo(int which, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(dataSourceKey(comboId[which]).name);
  for (const char* text : comboTxt[which]) combo->addItem(text);
  combo->setCurrentIndex(defaultIndex(comboId[which]));
  return combo;
}

}  // namespace

DsnTabPage::DsnTabPage(int dialogId, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId) {
  auto* grid = new QGridLayout(this);
  // Column 1 holds the edits and lists, so it alone takes spare width; column 2 holds the Open
  // buttons where a row has one.
  grid->setColumnStretch(1, 1);
  switch (dialogId) {
    case kGeneral:
      grid->addWidget(new QLabel("Operation Mode", this), 0, 0);
      grid->addWidget(makeCombo(0, this), 0, 1);
      addEdit(grid, 1, "Rule Dir", KeyId::kRulesDir);
      break;
    case kAlerting: {
      addEdit(grid, 0, "Log to File", KeyId::kLog);
      addEdit(grid, 1, "Execute Cmd", KeyId::kExec);
      auto* email = new QGroupBox("Email", this);
      auto* emailGrid = new QGridLayout(email);
      emailGrid->setColumnStretch(1, 1);
      addEdit(emailGrid, 0, "SMTP Server", KeyId::kSmtp);
      addEdit(emailGrid, 1, "Mail From", KeyId::kMailFrom);
      addEdit(emailGrid, 2, "Send To", KeyId::kMailTo);
      grid->addWidget(email, 2, 0, 1, 3);
      break;
    }
    case kException:
      addEdit(grid, 0, "Black List File", KeyId::kBlacklistFile);
      addEdit(grid, 1, "White List File", KeyId::kWhitelistFile);
      break;
    case kAdvance: {
      int row = 0;
      // Each check box takes a whole row across all three columns, so the three fill rows 0 to 2
      // and Error Mode lands on row 3.
      for (int i = 0; i < 3; ++i) {
        auto* box = new QCheckBox(checkboxText[i], this);
        box->setObjectName(dataSourceKey(checkboxId[i]).name);
        box->setChecked(defaultIndex(checkboxId[i]) != 0);
        grid->addWidget(box, row++, 0, 1, 3);
      }
      grid->addWidget(new QLabel("Error Mode", this), row, 0);
      grid->addWidget(makeCombo(1, this), row, 1);
      break;
    }
    // An unknown id leaves the page with an empty grid.
    default:
      break;
  }
  // An empty stretching row after the last one keeps the controls packed at the top of the page.
  grid->setRowStretch(grid->rowCount(), 1);
}

QLineEdit* DsnTabPage::addEdit(QGridLayout* grid, int row, const char* label, KeyId id) {
  const DataSourceKey& key = dataSourceKey(id);
  // Controls are parented to the grid's widget, so those of the Email group live in the group box
  // rather than directly in the page.
  QWidget* owner = grid->parentWidget();
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(key.name);
  // The driver reads at most this much of a value back.
  edit->setMaxLength(static_cast<int>(kMaxValueLength));
  auto* text = new QLabel(label, owner);
  text->setBuddy(edit);
  grid->addWidget(text, row, 0);
  grid->addWidget(edit, row, 1);
  if (key.kind == KeyKind::kFilePath || key.kind == KeyKind::kFolderPath) {
    auto* open = new QPushButton("Open", owner);
    open->setObjectName(QStringLiteral("open_") + key.name);
    // Keeps the Open button from becoming the default button, which Enter would otherwise press.
    open->setAutoDefault(false);
    grid->addWidget(open, row, 2);
    if (key.kind == KeyKind::kFolderPath) {
      // With the page as context, the connection ends when the page is destroyed; the edit is
      // captured by pointer and lives inside the page.
      connect(open, &QPushButton::clicked, this, [this, edit] { browseForFolder(this, edit); });
    } else {
      connect(open, &QPushButton::clicked, this, [this, edit] { browseForFile(this, edit); });
    }
  }
  return edit;
}

void browseForFolder(QWidget* page, QLineEdit* edit) {
  const QString folder = QFileDialog::getExistingDirectory(page);
  if (!folder.isEmpty()) edit->setText(folder);
}

bool browseForFile(QWidget* page, QLineEdit* edit) {
  // getOpenFileName takes existing files only; no filter, title or starting
  // folder, and the edit's text is not offered.
  const QString file = QFileDialog::getOpenFileName(page);
  if (file.isEmpty()) return false;
  edit->setText(file);
  return true;
}
