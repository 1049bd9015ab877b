#include "odbc/quorvane/quorvanelistview.h"

#include "odbc/quorvane/inplacecombo.h"
#include "odbc/quorvane/inplaceedit.h"

CQuorvaneListView::CQuorvaneListView(CQuorvaneDoc* document, QWidget* parent)
    : QTableWidget(parent), CQuorvaneView(document) {
  setObjectName("listView");
}

CQuorvaneListView::~CQuorvaneListView() {
  CInPlaceCombo::DeleteInstance();
  CInPlaceEdit::DeleteInstance();
}

void CQuorvaneListView::OnUpdate(CQuorvaneView*, int) {}
