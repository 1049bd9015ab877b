// The lower left pane: the current rule's template, read-only. The user can
// select and copy its text; the edit commands come here while it is the
// active view.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_

#include <QTextEdit>

#include "odbc/quorvane/quorvaneview.h"

class CQuorvaneEditView : public QTextEdit, public CQuorvaneView {
  Q_OBJECT

 public:
  CQuorvaneEditView(CQuorvaneDoc* document, QWidget* parent);

  QWidget* GetWidget() override { return this; }

  // The pane does not show the rule yet; no hint changes it.
  void OnUpdate(CQuorvaneView* sender, int hint) override;

  // Cut, Copy, Paste and Undo. The text is read-only, so only Copy (with a
  // selection) is ever enabled.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANEEDITVIEW_H_
