// The dialog module's one entry, which the driver's ConfigDSN calls when it
// must show the data source dialog (see setup_entry.h).
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <new>

#include <QApplication>

#include <odbcinst.h>

#include "odbc/setup/dsn_dialog.h"
#include "odbc/setup/dsn_dialog_keys.h"
#include "odbc/setup/setup_entry.h"

namespace {

int failed(DWORD code, const char* message) {
  SQLPostInstallerError(code, message);
  return -1;
}

bool isSet(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// Qt ends the process when its window system cannot be reached. Without a
// platform named for Qt, the default one needs an X or a Wayland display.
bool displayAvailable() {
  return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kestruneDsnDialog(
    const char* attributes) {
  static_assert(std::is_same_v<decltype(&kestruneDsnDialog), DsnDialogEntry>);
  try {
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) {
      if (!displayAvailable()) {
        return failed(ODBC_ERROR_REQUEST_FAILED,
                      "The data source dialog needs a display (DISPLAY or "
                      "WAYLAND_DISPLAY); without one, give the data source's "
                      "keys as attributes and no window.");
      }
      // QApplication keeps argc and argv for its whole life.
      static int argc = 1;
      static char name[] = "kestrune";
      static char* argv[] = {name, nullptr};
      ownApplication = std::make_unique<QApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      return failed(ODBC_ERROR_REQUEST_FAILED,
                    "The data source dialog needs a QApplication, and this "
                    "program runs a Qt application without widgets.");
    }
    {
      DsnDialog dialog;
      loadDsnDialog(dialog, attributes);
      // Save and Cancel end it with 1; it has no other way out.
      dialog.exec();
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return failed(ODBC_ERROR_OUT_OF_MEM, "Out of memory.");
  }
}
