#include "odbc/quorvane/quorvaneeditview.h"

#include "odbc/quorvane/resource.h"

CQuorvaneEditView::CQuorvaneEditView(CQuorvaneDoc* document, QWidget* parent)
    : QTextEdit(parent), CQuorvaneView(document) {
  setObjectName("editView");
  setReadOnly(true);
}

void CQuorvaneEditView::OnUpdate(CQuorvaneView*, int) {}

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
