// The window module's entries, which the driver's ConfigDSN calls when it
// must show a window (see setup_entry.h).
#include <new>
#include <type_traits>

#include <QMessageBox>
#include <QString>

#include <odbcinst.h>

#include "odbc/setup/dsn_dialog.h"
#include "odbc/setup/dsn_dialog_keys.h"
#include "odbc/setup/gui_session.h"
#include "odbc/setup/setup_entry.h"

namespace {

int failed(DWORD code, const char* message) {
  SQLPostInstallerError(code, message);
  return -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kestruneDsnDialog(
    const char* attributes) {
  static_assert(std::is_same_v<decltype(&kestruneDsnDialog), DsnDialogEntry>);
  try {
    GuiSession session;
    if (!session.problem().empty()) {
      return failed(ODBC_ERROR_REQUEST_FAILED, session.problem().c_str());
    }
    DsnDialog dialog;
    loadDsnDialog(dialog, attributes);
    // Save and Cancel end it with 1; it has no other way out.
    dialog.exec();
    return 1;
  } catch (const std::bad_alloc&) {
    return failed(ODBC_ERROR_OUT_OF_MEM, "Out of memory.");
  }
}

extern "C" __attribute__((visibility("default"))) void kestruneErrorBox(const char* text) {
  static_assert(std::is_same_v<decltype(&kestruneErrorBox), ErrorBoxEntry>);
  try {
    GuiSession session;
    if (!session.problem().empty()) return;
    QMessageBox box(QMessageBox::Information, "Error", QString::fromUtf8(text), QMessageBox::Ok);
    box.exec();
  } catch (const std::bad_alloc&) {
    // Nothing can be shown; the installer error is there already.
  }
}
