// The lower right pane: the variables of the current rule, one row each.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_

#include <QTableWidget>

#include "odbc/quorvane/quorvaneview.h"

class CQuorvaneListView : public QTableWidget, public CQuorvaneView {
  Q_OBJECT

 public:
  CQuorvaneListView(CQuorvaneDoc* document, QWidget* parent);
  // Deletes the shared cell editors with the view that uses them.
  ~CQuorvaneListView() override;

  QWidget* GetWidget() override { return this; }

  // The pane does not list variables yet; no hint changes it.
  void OnUpdate(CQuorvaneView* sender, int hint) override;
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_
