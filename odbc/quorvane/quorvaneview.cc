/*
 * Adds each view to its document's view list when it is built and takes it off when it is
 * destroyed, skipping a null document; by default a view handles no commands.
 */
#include "odbc/quorvane/quorvaneview.h"

#include "odbc/quorvane/quorvanedoc.h"

CQuorvaneView::CQuorvaneView(CQuorvaneDoc* document) : m_pDocument(document) {
  if (m_pDocument != nullptr) m_pDocument->AddView(this);
}

CQuorvaneView::~CQuorvaneView() {
  if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
}

void CQuorvaneView::OnInitialUpdate() { OnUpdate(nullptr, 0); }

bool CQuorvaneView::OnCmdMsg(int) { return false; }

bool CQuorvaneView::OnUpdateCmdUI(int, CCmdUI*) { return false; }
