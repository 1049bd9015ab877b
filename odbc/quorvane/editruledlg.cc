/*
 * Implements the Edit Rule dialog. The constructor lays out the prompt, error label, edit box and
 * buttons, and DoModal fills the box from the stored statement before running the dialog. Every
 * accept goes through OnOK, which turns the box's text back into bytes. It then tests that text by
 * building an SQLRule and running the optional check. On an error it shows the message and stays
 * open; otherwise it stores the text and closes.
 */
#include "odbc/quorvane/editruledlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "odbc/quorvane/ruletext.h"
#include "rules/rules.h"

namespace {

// Every text of the dialog.
const char kCaption[] = "Dialog";
const char kPrompt[] = "Please Input SQL Statement";
const char kOk[] = "OK";
const char kCancel[] = "Cancel";

// Size of the dialog in dialog units (a quarter of the average character
// width across, an eighth of the line height down).
constexpr int kWidthUnits = 288;
constexpr int kHeightUnits = 153;

}  // namespace

CEditRuleDlg::CEditRuleDlg(QWidget* pParent) : QDialog(pParent) {
  setWindowTitle(kCaption);

  m_okButton = new QPushButton(kOk, this);
  m_okButton->setObjectName("IDOK");
  m_okButton->setDefault(true);
  auto* cancelButton = new QPushButton(kCancel, this);
  cancelButton->setObjectName("IDCANCEL");
  // Without this, Cancel would become the default button whenever it had the focus, and Enter
  // would then press it instead of OK.
  cancelButton->setAutoDefault(false);

  m_statementEdit = new QPlainTextEdit(this);
  m_statementEdit->setObjectName("IDC_STATEMENT");
  m_statementEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_statementEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_statementEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves the focus on instead of putting a tab character into the statement.
  m_statementEdit->setTabChangesFocus(true);

  auto* prompt = new QLabel(kPrompt, this);
  m_parseError = new QLabel(this);
  m_parseError->setObjectName("IDC_PARSE_ERROR");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QGridLayout(this);
  layout->addWidget(prompt, 0, 0);
  layout->addWidget(m_parseError, 0, 1);
  layout->setColumnStretch(1, 1);
  layout->addWidget(m_statementEdit, 1, 0, 1, 2);
  layout->addLayout(buttons, 2, 0, 1, 2);

  // The cycle starts at OK, where OnInitDialog puts the focus, and reaches the edit box last.
  setTabOrder(m_okButton, cancelButton);
  setTabOrder(cancelButton, m_statementEdit);

  const QFontMetrics metrics(font());
  resize(metrics.averageCharWidth() * kWidthUnits / 4, metrics.height() * kHeightUnits / 8);

  connect(m_okButton, &QPushButton::clicked, this, &CEditRuleDlg::accept);
  connect(cancelButton, &QPushButton::clicked, this, &CEditRuleDlg::reject);
}

CEditRuleDlg::~CEditRuleDlg() = default;

void CEditRuleDlg::SetStatement(std::string statement) { m_statement = std::move(statement); }

std::string CEditRuleDlg::GetStatement() const { return m_statement; }

void CEditRuleDlg::SetTemplateCheck(TemplateCheck check) { m_check = std::move(check); }

int CEditRuleDlg::DoModal() {
  // OnInitDialog has to run before exec. Otherwise the box would not show the statement given to
  // SetStatement.
  OnInitDialog();
  return exec();
}

void CEditRuleDlg::OnInitDialog() {
  m_statementEdit->setPlainText(RuleText(m_statement));
  m_okButton->setFocus();
}

// Routes every accept, the default button's Enter included, through OnOK's test. Only the
// QDialog::accept call inside OnOK closes the dialog.
void CEditRuleDlg::accept() { OnOK(); }

void CEditRuleDlg::OnOK() {
  // What the user left as it was shown keeps the preset's bytes.
  const std::string text = RuleBytes(m_statementEdit->toPlainText(), m_statement, LineBreaks::kFolded);
  // An empty box hands the preset back unchanged.
  const std::string error = Test(text.empty() ? m_statement : text);
  if (!error.empty()) {
    m_parseError->setText(QString::fromStdString(error));
    return;
  }
  // An empty box leaves m_statement untouched, so GetStatement still returns the preset.
  if (!text.empty()) m_statement = text;
  QDialog::accept();
}

std::string CEditRuleDlg::Test(const std::string& text) const {
  try {
    // A statement that cannot be built throws a std::string, which becomes the shown error.
    // Exceptions of any other type pass on to the caller.
    const SQLRule rule(text);  // built only to test the text
    // Without a check, every statement that builds is accepted.
    return m_check ? m_check(rule) : std::string();
  } catch (const std::string& message) {
    return message;
  }
}
