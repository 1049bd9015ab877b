/*
 * Builds the data source dialog: a name edit and a "Redirect to" edit above four tab pages, then
 * the Save, Cancel and Help buttons. Save hands the whole dialog to saveDsnDialog and ends with
 * result 1 only when that returns no problem; otherwise a warning shows and the dialog stays open.
 * Cancel also ends with 1, and the empty reject keeps Escape and window closing from ending it.
 * Help looks for the page beside the shared library that holds this code, and the destructor calls
 * forgetHelpOpeners for this dialog.
 */
#include "odbc/setup/dsn_dialog.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "odbc/help/help_page.h"
#include "odbc/settings/data_source_keys.h"
#include "odbc/setup/dsn_dialog_keys.h"
#include "odbc/setup/dsn_tab_page.h"

namespace {

constexpr const char* kCaption = "Kestrune Config";
constexpr const char* kErrorCaption = "Error";

// The tab captions and their page dialogs, in tab order.
const char* const tabNames[] = {"General", "Alerting", "Exception", "Advance"};
// Parallel to tabNames: entry i pairs a caption with its page id, and both hold the four entries
// that the loop in the constructor adds.
const int tabID[] = {DsnTabPage::kGeneral, DsnTabPage::kAlerting, DsnTabPage::kException,
                     DsnTabPage::kAdvance};

// The help page lies in help/ beside the library that holds this dialog.
QString helpPagePath() {
  // dladdr on a function of this file gives the path of the library that holds it rather than the
  // host program, so "/x/libsetup.so" leads to "/x/help/index.html".
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&helpPagePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    // An empty path tells showHelp that the lookup failed.
    return {};
  }
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() +
         "/help/index.html";
}

QPushButton* makeButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // No button is the default one, so Enter presses none.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

DsnDialog::DsnDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("DsnDialog");
  setWindowTitle(kCaption);

  m_name = new QLineEdit(this);
  m_name->setObjectName("dsn");
  m_url = new QLineEdit(this);
  // setMaxLength counts characters, so saveDsnDialog still checks the value's byte length.
  m_url->setObjectName(dataSourceKey(KeyId::kUrl).name);
  m_url->setMaxLength(static_cast<int>(kMaxValueLength));
  auto* urlLabel = new QLabel("Redirect to", this);
  // The buddy is how labelOf in the key code finds "Redirect to" to name this edit in error
  // messages.
  urlLabel->setBuddy(m_url);
  auto* names = new QGridLayout;
  names->addWidget(new QLabel("DataSource Name", this), 0, 0);
  names->addWidget(m_name, 0, 1);
  names->addWidget(urlLabel, 1, 0);
  names->addWidget(m_url, 1, 1);
  names->setColumnStretch(2, 1);

  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("tabs");
  // Each page gets its id and the tab widget as parent, and page(index) later casts these widgets
  // back.
  for (int i = 0; i < 4; ++i) m_tabs->addTab(new DsnTabPage(tabID[i], m_tabs), tabNames[i]);

  QPushButton* saveButton = makeButton("Save", "save", this);
  QPushButton* cancelButton = makeButton("Cancel", "cancel", this);
  QPushButton* helpButton = makeButton("Help", "help", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(saveButton);
  buttons->addWidget(cancelButton);
  buttons->addWidget(helpButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(names);
  layout->addWidget(m_tabs, 1);
  layout->addLayout(buttons);

  connect(saveButton, &QPushButton::clicked, this, &DsnDialog::save);
  // The result is the same as after a successful Save, so a caller can't tell the two apart by it.
  connect(cancelButton, &QPushButton::clicked, this, [this] { done(1); });
  connect(helpButton, &QPushButton::clicked, this, &DsnDialog::showHelp);
}

DsnDialog::~DsnDialog() {
  // Drops any help opener tied to this dialog, so that none reports back to it once it is
  // destroyed.
  forgetHelpOpeners(this);
}

DsnTabPage* DsnDialog::page(int index) const {
  // QTabWidget::widget returns null for an index outside 0 to 3, and qobject_cast returns null for
  // that or for another widget type; the key code skips a null page.
  return qobject_cast<DsnTabPage*>(m_tabs->widget(index));
}

void DsnDialog::reject() {}

void DsnDialog::save() {
  // saveDsnDialog returns empty text on success; any other text is the reason, ready to show the
  // user.
  const QString problem = saveDsnDialog(*this);
  if (problem.isEmpty()) {
    done(1);
  } else {
    QMessageBox::warning(this, kErrorCaption, problem);
  }
}

void DsnDialog::showHelp() {
  // The opener belongs to the dialog, whose module may be unloaded once it
  // is closed.
  const QString path = helpPagePath();
  // reportMissingHelpPage gets an empty list when no path could be worked out, or else the one
  // path that was looked at.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    reportMissingHelpPage(path.isEmpty() ? QStringList() : QStringList{path}, this, kCaption);
    return;
  }
  openHelpPage(path, this, this, kCaption);
}
