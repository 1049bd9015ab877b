// The About box: the program's icon, name and version, and OK.
#ifndef KESTRUNE_ODBC_QUORVANE_ABOUTDLG_H_
#define KESTRUNE_ODBC_QUORVANE_ABOUTDLG_H_

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* pParent = nullptr);
};

#endif  // KESTRUNE_ODBC_QUORVANE_ABOUTDLG_H_
