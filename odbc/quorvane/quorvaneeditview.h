// The lower left pane: the current rule's template, read-only, with the
// character of the variable selected in the list marked bold and red. The
// user can select and copy its text; the edit commands come here while it is
// the active view.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_

#include <QTextCharFormat>
#include <QTextEdit>

#include "odbc/quorvane/quorvaneview.h"

class CQuorvaneEditView : public QTextEdit, public CQuorvaneView {
  Q_OBJECT

 public:
  CQuorvaneEditView(CQuorvaneDoc* document, QWidget* parent);

  QWidget* GetWidget() override { return this; }

  // The first update, then the text is made read-only.
  void OnInitialUpdate() override;
  // HINT_VARIABLE_CHANGED and HINT_RULES_SAVED leave the text and its mark.
  // Any other hint shows the current rule's template (up to a NUL; empty
  // without a current rule) and marks the current variable's character,
  // unless there is none or its offset lies beyond the template. The caret
  // ends at the start with nothing selected.
  void OnUpdate(CQuorvaneView* sender, int hint) override;

  // Cut, Copy, Paste and Undo. The text is read-only, so only Copy (with a
  // selection) is ever enabled.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

  // The mark of the selected variable: bold and red.
  static QTextCharFormat MarkFormat();
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_
