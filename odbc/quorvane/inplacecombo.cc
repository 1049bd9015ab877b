#include "odbc/quorvane/inplacecombo.h"

CInPlaceCombo* CInPlaceCombo::s_instance = nullptr;

CInPlaceCombo::CInPlaceCombo() = default;

CInPlaceCombo* CInPlaceCombo::GetInstance() {
  if (s_instance == nullptr) s_instance = new CInPlaceCombo();
  return s_instance;
}

void CInPlaceCombo::DeleteInstance() {
  delete s_instance;
  s_instance = nullptr;
}
