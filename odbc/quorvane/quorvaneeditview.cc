#include "odbc/quorvane/quorvaneeditview.h"

#include <QColor>
#include <QFont>
#include <QTextCursor>
#include <string>

#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "odbc/quorvane/ruletext.h"

CQuorvaneEditView::CQuorvaneEditView(CQuorvaneDoc* document, QWidget* parent)
    : QTextEdit(parent), CQuorvaneView(document) {
  setObjectName("editView");
  setReadOnly(true);
}

void CQuorvaneEditView::OnInitialUpdate() {
  CQuorvaneView::OnInitialUpdate();
  setReadOnly(true);
}

void CQuorvaneEditView::OnUpdate(CQuorvaneView*, int hint) {
  if (hint == HINT_VARIABLE_CHANGED || hint == HINT_RULES_SAVED) return;
  // setPlainText gives the new text the format at the caret, and a click
  // or a selection in the pane can leave the caret beside the mark.
  moveCursor(QTextCursor::Start);
  setCurrentCharFormat(QTextCharFormat());
  CQuorvaneDoc* doc = GetDocument();
  if (doc == nullptr || doc->m_currentItem == nullptr) {
    setPlainText(QString());
    return;
  }
  const std::string shown(doc->m_currentItem->m_rule->templateText.c_str());  // up to a NUL
  setPlainText(RuleText(shown));

  const int variable = doc->m_currentVariable;
  if (variable >= 0 && static_cast<std::size_t>(variable) < shown.size()) {
    // The offset counts bytes of the template; the text counts UTF-16 units,
    // and holds a CR LF line break as one character.
    const int position = static_cast<int>(RuleText(shown.substr(0, variable), LineBreaks::kFolded).size());
    QTextCursor mark(document());
    mark.setPosition(position);
    mark.setPosition(position + 1, QTextCursor::KeepAnchor);
    mark.mergeCharFormat(MarkFormat());
  }
  QTextCursor start(document());
  setTextCursor(start);
}

QTextCharFormat CQuorvaneEditView::MarkFormat() {
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  format.setForeground(QColor(255, 0, 0));
  return format;
}

bool CQuorvaneEditView::OnCmdMsg(int id) {
  switch (id) {
    case ID_EDIT_CUT:
      cut();
      return true;
    case ID_EDIT_COPY:
      copy();
      return true;
    case ID_EDIT_PASTE:
      paste();
      return true;
    case ID_EDIT_UNDO:
      undo();
      return true;
    default:
      return false;
  }
}

bool CQuorvaneEditView::OnUpdateCmdUI(int id, CCmdUI* ui) {
  const bool selection = textCursor().hasSelection();
  switch (id) {
    case ID_EDIT_CUT:
      ui->enabled = selection && !isReadOnly();
      return true;
    case ID_EDIT_COPY:
      ui->enabled = selection;
      return true;
    case ID_EDIT_PASTE:
      ui->enabled = canPaste() && !isReadOnly();
      return true;
    case ID_EDIT_UNDO:
      ui->enabled = document()->isUndoAvailable() && !isReadOnly();
      return true;
    default:
      return false;
  }
}
