// A tab page of the data source dialog. The four pages share this class:
// each is built from its page id, and every control that shows a key is
// named after that key, so that the dialog reaches a page's controls through
// the page.
#ifndef KESTRUNE_ODBC_SETUP_DSN_TAB_PAGE_H_
#define KESTRUNE_ODBC_SETUP_DSN_TAB_PAGE_H_

#include <QWidget>

#include "odbc/settings/data_source_keys.h"

class QGridLayout;
class QLineEdit;

class DsnTabPage : public QWidget {
  Q_OBJECT

 public:
  // The page ids: which page a DsnTabPage builds. The values only tell the
  // pages apart; the dialog puts them in tab order (General, Alerting,
  // Exception, Advance) whatever their numbers.
  static constexpr int kGeneral = 101;
  static constexpr int kAlerting = 104;
  static constexpr int kException = 103;
  static constexpr int kAdvance = 105;

  // Builds page `dialogId` with its defaults: "Operation Mode" on "Block",
  // "Error Mode" on "Same as Operation Mode", "Multi-thread Delivery" and
  // "Check SQL Variables" checked, the other controls empty or unchecked.
  DsnTabPage(int dialogId, QWidget* parent);

  int dialogId() const { return m_dialogId; }

 private:
  // An edit for the key `id` at `row`, labelled `label` (its buddy); for a
  // path an "Open" button beside it fills it with a chosen file or folder.
  QLineEdit* addEdit(QGridLayout* grid, int row, const char* label, KeyId id);

  int m_dialogId;
};

// Lets the user choose a folder and, unless cancelled, puts its path into
// `edit`.
void browseForFolder(QWidget* page, QLineEdit* edit);

// Lets the user choose an existing file and puts its path into `edit`. True
// when a file was chosen; false when cancelled, and `edit` keeps its text.
bool browseForFile(QWidget* page, QLineEdit* edit);

#endif  // KESTRUNE_ODBC_SETUP_DSN_TAB_PAGE_H_
