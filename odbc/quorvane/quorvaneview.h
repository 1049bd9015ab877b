// What the three panes share as views of the one document: the link to it,
// the update hooks the document calls, and a place on the command route.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANEVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANEVIEW_H_

#include "odbc/quorvane/cmdtarget.h"

class CQuorvaneDoc;
class QWidget;

class CQuorvaneView : public CCmdTarget {
 public:
  // Attaches the view to `document`, which then sends it every update.
  explicit CQuorvaneView(CQuorvaneDoc* document);
  // Detaches the view from its document.
  ~CQuorvaneView() override;

  CQuorvaneView(const CQuorvaneView&) = delete;
  CQuorvaneView& operator=(const CQuorvaneView&) = delete;

  CQuorvaneDoc* GetDocument() const { return m_pDocument; }

  // The view's window, for focus and activation.
  virtual QWidget* GetWidget() = 0;

  // Runs once the document has been made new or opened: by default the
  // first update, with no sender and hint 0.
  virtual void OnInitialUpdate();

  // The document changed; `hint` says how (the document's HINT_ values),
  // `sender` is the view that caused it or null.
  virtual void OnUpdate(CQuorvaneView* sender, int hint) = 0;

  // A view handles no command unless it says so.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

 private:
  CQuorvaneDoc* m_pDocument;
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANEVIEW_H_
