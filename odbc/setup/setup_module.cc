#include "odbc/setup/setup_module.h"

#include <dlfcn.h>

#include <string>

#include <odbcinst.h>

#include "odbc/core/driver_manager.h"
#include "odbc/setup/setup_entry.h"

namespace {

// The module's entry `name`, or null with `*problem` set.
void* setupEntry(const char* name, std::string* problem) {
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
    *problem = "The data source dialog cannot be loaded: " +
               std::string(reason != nullptr ? reason : path.c_str());
    return nullptr;
  }
  void* entry = dlsym(module, name);
  // The module stays mapped (RTLD_NODELETE), so the entry outlives this.
  dlclose(module);
  if (entry == nullptr) {
    *problem = "The data source dialog module " + path + " has no entry " + name + ".";
  }
  return entry;
}

}  // namespace

int showDsnDialog(const char* attributes) {
  std::string problem;
  auto entry = reinterpret_cast<DsnDialogEntry>(setupEntry(kSetupEntryName, &problem));
  if (entry == nullptr) {
    SQLPostInstallerError(ODBC_ERROR_LOAD_LIB_FAILED, problem.c_str());
    return -1;
  }
  return entry(attributes);
}

void showErrorBox(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  std::string problem;
  auto entry = reinterpret_cast<ErrorBoxEntry>(setupEntry(kErrorBoxEntryName, &problem));
  if (entry != nullptr) entry(text);
}
