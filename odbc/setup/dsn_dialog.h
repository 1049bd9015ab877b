// The data source dialog, captioned "Kestrune Config": the data source's
// name and its "Redirect to" data source above a tab widget with the four
// pages, and the buttons Save, Cancel and Help. Only Save and Cancel end it,
// both with the result 1; Enter, Escape and closing the window do nothing.
// Save writes the data source (saveDsnDialog) and ends the dialog, or shows
// why it could not and stays open.
#ifndef KESTRUNE_ODBC_SETUP_DSN_DIALOG_H_
#define KESTRUNE_ODBC_SETUP_DSN_DIALOG_H_

#include <QDialog>
#include <QString>

class DsnTabPage;
class QLineEdit;
class QTabWidget;

class DsnDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DsnDialog(QWidget* parent = nullptr);
  // An opener of the help page still running is stopped, unheard.
  ~DsnDialog() override;

  QLineEdit* nameEdit() const { return m_name; }
  QLineEdit* urlEdit() const { return m_url; }
  QTabWidget* tabs() const { return m_tabs; }
  // The page of tab `index` (0 to 3), or null.
  DsnTabPage* page(int index) const;

  // The name the data source had when it was loaded; empty for a new one.
  // Save renames the data source when the name edit says otherwise.
  const QString& originalName() const { return m_originalName; }
  void setOriginalName(const QString& name) { m_originalName = name; }

  // Does nothing: Escape and closing the window leave the dialog open.
  void reject() override;

 private:
  void save();
  // Opens the help page beside the library in the web browser through the
  // desktop's opener; when the page is missing, a message says so and
  // where it was looked for. Whenever
  // the page was not opened (no opener or browser could be started, or the
  // opener failed: its exit status is named), a message says where it is.
  // The opener's exit is awaited in the event loop, so that message may
  // come later.
  void showHelp();

  QLineEdit* m_name;
  QLineEdit* m_url;
  QTabWidget* m_tabs;
  QString m_originalName;
};

#endif  // KESTRUNE_ODBC_SETUP_DSN_DIALOG_H_
