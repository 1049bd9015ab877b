#include "odbc/setup/dsn_tab_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "odbc/setup/dsn_keys.h"

namespace {

// The drop-down lists: their texts in index order (the index is the stored
// digit) and the index a new page selects.
struct ComboDefaults {
  const char* key;
  const char* texts[3];
  int defaultIndex;
};
constexpr ComboDefaults kModeCombo = {"mode", {"Learn", "Alert", "Block"}, 2};
constexpr ComboDefaults kErrModeCombo = {
    "err_mode", {"Same as Operation Mode", "Alert", "Block"}, 0};

struct CheckDefaults {
  const char* key;
  const char* text;
  bool checked;
};
constexpr CheckDefaults kChecks[] = {
    {"threaded_delivery", "Multi-thread Delivery", true},
    {"check_sqlvariable", "Check SQL Variables", true},
    {"alert_err_to_log_only", "Alert ODBC Error To Log File Only", false},
};

QComboBox* makeCombo(const ComboDefaults& defaults, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(defaults.key);
  for (const char* text : defaults.texts) combo->addItem(text);
  combo->setCurrentIndex(defaults.defaultIndex);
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
      grid->addWidget(makeCombo(kModeCombo, this), 0, 1);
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
      for (const CheckDefaults& check : kChecks) {
        auto* box = new QCheckBox(check.text, this);
        box->setObjectName(check.key);
        box->setChecked(check.checked);
        grid->addWidget(box, row++, 0, 1, 3);
      }
      grid->addWidget(new QLabel("Error Mode", this), row, 0);
      grid->addWidget(makeCombo(kErrModeCombo, this), row, 1);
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
