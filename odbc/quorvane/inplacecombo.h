// The drop-down list that the variable list lays over a Type cell. One
// shared object serves every edit.
#ifndef KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_
#define KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_

#include <QComboBox>

class CInPlaceCombo : public QComboBox {
  Q_OBJECT

 public:
  // The shared editor, made on first use; it has no parent until an edit
  // places it over a cell.
  static CInPlaceCombo* GetInstance();
  // Deletes the shared editor, if any.
  static void DeleteInstance();

 private:
  CInPlaceCombo();

  static CInPlaceCombo* s_instance;
};

#endif  // KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_
