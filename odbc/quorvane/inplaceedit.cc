#include "odbc/quorvane/inplaceedit.h"

CInPlaceEdit* CInPlaceEdit::s_instance = nullptr;

CInPlaceEdit::CInPlaceEdit() = default;

CInPlaceEdit* CInPlaceEdit::GetInstance() {
  if (s_instance == nullptr) s_instance = new CInPlaceEdit();
  return s_instance;
}

void CInPlaceEdit::DeleteInstance() {
  delete s_instance;
  s_instance = nullptr;
}
