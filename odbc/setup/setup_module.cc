#include "odbc/setup/setup_module.h"

#include <dlfcn.h>

#include <string>

#include <odbcinst.h>

#include "odbc/driver_manager.h"
#include "odbc/setup/setup_entry.h"

namespace {

int failed(const std::string& message) {
  SQLPostInstallerError(ODBC_ERROR_LOAD_LIB_FAILED, message.c_str());
  return -1;
}

}  // namespace

int showDsnDialog(const char* attributes) {
  std::string path = modulePath();
  const std::size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string(kSetupModuleName)
                                    : path.substr(0, slash + 1) + kSetupModuleName;
  // RTLD_NODELETE: Qt keeps threads, atexit handlers and global statics that
  // must not vanish with the module; RTLD_LOCAL keeps its names out of the
  // application's way.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    const char* reason = dlerror();
    return failed("The data source dialog cannot be loaded: " +
                  std::string(reason != nullptr ? reason : path.c_str()));
  }
  auto entry = reinterpret_cast<DsnDialogEntry>(dlsym(module, kSetupEntryName));
  if (entry == nullptr) {
    dlclose(module);
    return failed("The data source dialog module " + path + " has no entry " +
                  kSetupEntryName + ".");
  }
  const int result = entry(attributes);
  dlclose(module);
  return result;
}
