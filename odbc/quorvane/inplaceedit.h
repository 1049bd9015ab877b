// The edit box that the variable list lays over a Pattern cell. One shared
// object serves every edit.
#ifndef KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_
#define KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_

#include <QLineEdit>

class CInPlaceEdit : public QLineEdit {
  Q_OBJECT

 public:
  // The shared editor, made on first use; it has no parent until an edit
  // places it over a cell.
  static CInPlaceEdit* GetInstance();
  // Deletes the shared editor, if any.
  static void DeleteInstance();

 private:
  CInPlaceEdit();

  static CInPlaceEdit* s_instance;
};

#endif  // KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_
