#include "odbc/core/driver_identity.h"

#include <dlfcn.h>

#include "odbc/core/driver_manager.h"
#include "odbc/settings/installer.h"

namespace {

// The loader resolves `library` as it would for a load (search path,
// symbolic links, the same file under two names), but only among what is
// loaded already.
bool isThisLibrary(const char* library) {
  if (library[0] == '\0' || moduleInstance == nullptr) return false;
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  const bool same = handle == moduleInstance;
  dlclose(handle);
  return same;
}

}  // namespace

bool namesThisDriver(const std::string& driverValue) {
  char library[kProfileValueSize];
  for (const char* key : {"Driver64", "Driver"}) {
    if (readDriverValue(driverValue.c_str(), key, library) > 0 && isThisLibrary(library)) {
      return true;
    }
  }
  return isThisLibrary(driverValue.c_str());
}

std::string serialisingDriverEntry() {
  char threading[kProfileValueSize];
  for (const std::string& entry : driverEntries()) {
    if (readDriverValue(entry.c_str(), "Threading", threading) > 0 &&
        std::string(threading) == "3" && namesThisDriver(entry)) {
      return entry;
    }
  }
  return "";
}
