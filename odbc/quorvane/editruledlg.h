// The Edit Rule dialog: the administrator types the statement of a new rule
// or changes that of an existing one. It accepts only a statement from which
// the rules library can build a rule, and otherwise shows the library's
// message and stays open with the text as typed.
#ifndef KESTRUNE_ODBC_QUORVANE_EDITRULEDLG_H_
#define KESTRUNE_ODBC_QUORVANE_EDITRULEDLG_H_

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class SQLRule;

class CEditRuleDlg : public QDialog {
  Q_OBJECT

 public:
  // A further test of an accepted rule: an empty answer accepts it, any
  // other text refuses it and is shown as the dialog's error.
  using TemplateCheck = std::function<std::string(const SQLRule&)>;

  // Empty statement; `pParent` owns the dialog (null: none).
  explicit CEditRuleDlg(QWidget* pParent = nullptr);
  ~CEditRuleDlg() override;

  // The text the edit box shows when the dialog opens.
  void SetStatement(std::string statement);
  // The preset, or after an accepted OK on a non-empty box the accepted
  // text: the bytes of the preset where the user left them as shown (the
  // preset itself when nothing was changed), and the rest as typed.
  std::string GetStatement() const;

  // Refuses, besides statements that do not build, the rules that `check`
  // refuses. An empty box is checked with the rule of the preset.
  void SetTemplateCheck(TemplateCheck check);

  // Shows the dialog modally: QDialog::Accepted or QDialog::Rejected.
  int DoModal();

 protected:
  // Puts the statement into the edit box and the focus on OK.
  virtual void OnInitDialog();
  // OK (the button; Enter only when the edit box does not have the focus).
  virtual void OnOK();
  void accept() override;

 private:
  // The error shown for `text`, or empty when it is accepted.
  std::string Test(const std::string& text) const;

  std::string m_statement;
  TemplateCheck m_check;
  QPlainTextEdit* m_statementEdit;
  QLabel* m_parseError;
  QPushButton* m_okButton;
};

#endif  // KESTRUNE_ODBC_QUORVANE_EDITRULEDLG_H_
