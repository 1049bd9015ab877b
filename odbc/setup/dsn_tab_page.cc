#include "odbc/setup/dsn_tab_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "odbc/setup/dsn_keys.h"

namespace {

// The drop-down lists by key, their texts in index order (the index is the
// stored digit), and the index a new page selects.
const char* const comboId[] = {"mode", "err_mode"};
const char* const comboTxt[][3] = {{"Learn", "Alert", "Block"},
                                   {"Same as Operation Mode", "Alert", "Block"}};
const int comboDef[] = {2, 0};

// The check boxes by key, their texts, and whether a new page checks them.
const char* const checkboxId[] = {"threaded_delivery", "check_sqlvariable",
                                  "alert_err_to_log_only"};
const char* const checkboxText[] = {"Multi-thread Delivery", "Check SQL Variables",
                                    "Alert ODBC Error To Log File Only"};
const bool checkboxStatus[] = {true, true, false};

QComboBox* makeCombo(int which, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(comboId[which]);
  for (const char* text : comboTxt[which]) combo->addItem(text);
  combo->setCurrentIndex(comboDef[which]);
  return combo;
}

}  // namespace

DsnTabPage::DsnTabPage(int dialogId, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  switch (dialogId) {
    case kGeneral:
      grid->addWidget(new QLabel("Operation Mode", this), 0, 0);
      grid->addWidget(makeCombo(0, this), 0, 1);
      addEdit(grid, 1, "Rule Dir", "rules_dir", Browse::Folder);
      break;
    case kAlerting: {
      addEdit(grid, 0, "Log to File", "log", Browse::File);
      addEdit(grid, 1, "Execute Cmd", "exec", Browse::File);
      auto* email = new QGroupBox("Email", this);
      auto* emailGrid = new QGridLayout(email);
      emailGrid->setColumnStretch(1, 1);
      addEdit(emailGrid, 0, "SMTP Server", "smtp", Browse::None);
      addEdit(emailGrid, 1, "Mail From", "mail_from", Browse::None);
      addEdit(emailGrid, 2, "Send To", "mail_to", Browse::None);
      grid->addWidget(email, 2, 0, 1, 3);
      break;
    }
    case kException:
      addEdit(grid, 0, "Black List File", "blacklist_file", Browse::File);
      addEdit(grid, 1, "White List File", "whitelist_file", Browse::File);
      break;
    case kAdvance: {
      int row = 0;
      for (int i = 0; i < 3; ++i) {
        auto* box = new QCheckBox(checkboxText[i], this);
        box->setObjectName(checkboxId[i]);
        box->setChecked(checkboxStatus[i]);
        grid->addWidget(box, row++, 0, 1, 3);
      }
      grid->addWidget(new QLabel("Error Mode", this), row, 0);
      grid->addWidget(makeCombo(1, this), row, 1);
      break;
    }
    default:
      break;
  }
  grid->setRowStretch(grid->rowCount(), 1);
}

QLineEdit* DsnTabPage::addEdit(QGridLayout* grid, int row, const char* label,
                               const char* key, Browse browse) {
  QWidget* owner = grid->parentWidget();
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(key);
  // The driver reads at most this much of a value back.
  edit->setMaxLength(static_cast<int>(kMaxValueLength));
  auto* text = new QLabel(label, owner);
  text->setBuddy(edit);
  grid->addWidget(text, row, 0);
  grid->addWidget(edit, row, 1);
  if (browse != Browse::None) {
    auto* open = new QPushButton("Open", owner);
    open->setObjectName(QStringLiteral("open_") + key);
    open->setAutoDefault(false);
    grid->addWidget(open, row, 2);
    if (browse == Browse::Folder) {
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
