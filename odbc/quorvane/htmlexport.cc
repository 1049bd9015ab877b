// Export to HTML: every rule the viewer holds, as edited, in one page with a
// table per rule.
#include <errno.h>
#include <fcntl.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "odbc/quorvane/quorvanetreeview.h"
#include "odbc/quorvane/ruleitem.h"
#include "odbc/quorvane/variabletext.h"
#include "rules/fdstream.h"

namespace {

// Every text of the export: the dialog's, and the page's fixed parts.
const char kAppTitle[] = "Quorvane";
const char kDefaultFileName[] = "rules.html";
const char kDefaultExtension[] = "html";
const char kFilters[] = "HTML File (*.htm *.html);;All Files (*)";
const char kExportFailed[] = "The rules could not be written to %1.";

const char kPageHead[] = "<html>\n<head>\n<title>Kestrune Rules</title>\n</head>\n<body>\n<h1>Kestrune Rules</h1>\n";
const char kRuleSeparator[] = "<br>\n";
const char kPageTail[] = "</body>\n</html>";
const char kTableHead[] =
    "<table border=\"1\" width=\"100%\" cellspacing=\"0\">\n"
    "  <tr>\n"
    "    <td width=\"100%\" colspan=\"3\" bgcolor=\"#DDEEFF\"><b>";
const char kTemplateEnd[] =
    "</b></td>\n"
    "  </tr>\n"
    "  <tr>\n"
    "    <td width=\"33%\" bgcolor=\"#E0E0E0\">Offset</td>\n"
    "    <td width=\"33%\" bgcolor=\"#E0E0E0\">Type</td>\n"
    "    <td width=\"34%\" bgcolor=\"#E0E0E0\">Pattern</td>\n"
    "  </tr>\n";
const char kTableEnd[] = "</table>\n";
const char kMarkStart[] = "<font color=\"#FF0000\">";
const char kMarkEnd[] = "</font>";
const char kRowStart[] = "  <tr>\n";
const char kCellStart[] = "    <td bgcolor=\"#FFFFCC\">";
const char kCellEnd[] = "</td>\n";
const char kRowEnd[] = "  </tr>\n";
const char kNoPattern[] = "[N/A]";

}  // namespace

void CQuorvaneTreeView::OnExportHtml() {
  // The file may be new or replaced without asking, as the page is only ever
  // written whole.
  QString pathName = QFileDialog::getSaveFileName(this, QString(), kDefaultFileName, kFilters, nullptr,
                                                  QFileDialog::DontConfirmOverwrite);
  if (pathName.isEmpty()) return;
  if (QFileInfo(pathName).suffix().isEmpty()) pathName += QString(".") + kDefaultExtension;
  if (!ExportRulesHtml(QFile::encodeName(pathName).constData())) {
    QMessageBox::warning(window(), kAppTitle, QString(kExportFailed).arg(QDir::toNativeSeparators(pathName)));
  }
}

void CQuorvaneTreeView::OnUpdateExportHtml(CCmdUI* ui) { ui->enabled = true; }

bool CQuorvaneTreeView::ExportRulesHtml(const char* path) {
  // The page holds the same literal values as the rule files: a new file
  // gives others no access, as the driver's log does. An existing file keeps
  // the access its owner gave it.
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fdostream out(fd, true);
  out << kPageHead;
  for (const auto& entry : g_ruleRegistry) {
    WriteRuleTable(out, entry.second->m_rule);
    out << kRuleSeparator;
  }
  out << kPageTail;
  const bool written = static_cast<bool>(out.flush());
  out.close();
  return written;
}

void CQuorvaneTreeView::WriteRuleTable(std::ostream& out, const SQLRule* rule) {
  const std::string& text = rule->templateText;
  out << kTableHead;
  std::size_t position = 0;
  for (const auto& [offset, variable] : rule->variables) {
    // Only an offset that indexes a character of the template can be
    // marked; a rule file can hold others.
    if (offset < 0 || static_cast<std::size_t>(offset) < position || static_cast<std::size_t>(offset) >= text.size()) {
      continue;
    }
    // The marked character is escaped too: in a rule read from a file it
    // need not be the normaliser's 0 or a.
    out << EscapeHtml(text.substr(position, offset - position)) << kMarkStart << EscapeHtml(text.substr(offset, 1))
        << kMarkEnd;
    position = offset + 1;
  }
  out << EscapeHtml(text.substr(position)) << kTemplateEnd;
  for (const auto& [offset, variable] : rule->variables) WriteVariableRow(out, offset, variable);
  out << kTableEnd;
}

void CQuorvaneTreeView::WriteVariableRow(std::ostream& out, int offset, const SQLVariable& variable) {
  std::string pattern = VariablePatternText(variable);
  if (pattern.empty()) pattern = kNoPattern;
  out << kRowStart;
  out << kCellStart << offset << kCellEnd;
  out << kCellStart << VariableTypeName(variable.type) << kCellEnd;
  out << kCellStart << EscapeHtml(pattern) << kCellEnd;
  out << kRowEnd;
}

std::string CQuorvaneTreeView::EscapeHtml(std::string text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\n':
        escaped += "<br/>";
        break;
      default:
        escaped += ch;
    }
  }
  return escaped;
}
