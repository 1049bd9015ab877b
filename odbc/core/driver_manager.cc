#include "odbc/core/driver_manager.h"

#include <dlfcn.h>

#include <new>
#include <string>

DriverManager* driverManager = nullptr;
HINSTANCE moduleInstance = nullptr;

namespace {

std::string& modulePathText() {
  static std::string path;
  return path;
}

}  // namespace

const char* modulePath() { return modulePathText().c_str(); }

DriverManager::DriverManager(const char* libraryName)
    : module(dlopen(libraryName, RTLD_NOW)) {
#define KESTRUNE_DM_CLEAR(name) name = nullptr;
  KESTRUNE_DM_FUNCTIONS(KESTRUNE_DM_CLEAR)
  KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_DM_CLEAR)
#undef KESTRUNE_DM_CLEAR
  if (module == nullptr) return;
#define KESTRUNE_DM_BIND(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(module, #name));
  KESTRUNE_DM_FUNCTIONS(KESTRUNE_DM_BIND)
  KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_DM_BIND)
#undef KESTRUNE_DM_BIND
}

DriverManager::~DriverManager() {
  if (module != nullptr) dlclose(module);
}

BOOL DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
  switch (reason) {
    case 1: {  // process attach
      moduleInstance = instance;
      if (driverManager != nullptr) return TRUE;
      DriverManager* manager =
          new (std::nothrow) DriverManager(kDriverManagerLibrary);
      if (manager == nullptr) return FALSE;
      if (manager->module == nullptr) {
        delete manager;
        return FALSE;
      }
      driverManager = manager;
      return TRUE;
    }
    case 0:  // process detach
      if (driverManager != nullptr) {
        delete driverManager;
        driverManager = nullptr;
      }
      return TRUE;
    default:  // thread attach and detach
      return TRUE;
  }
}

// SQLGetInfo(SQL_DRIVER_HLIB) gives the driver library's handle, as it does
// on Windows, where GetProcAddress asks it for a name. unixODBC loads drivers
// through libltdl, so its handle is libltdl's and libltdl's lt_dlsym, the
// very call unixODBC makes to learn what a driver exports, is its
// GetProcAddress. lt_dlsym is looked up among the Driver Manager library's
// own dependencies, so it is the libltdl that made the handle.
bool realDriverTakesWideStatements(SQLHDBC realConnection) {
  auto getInfo = realFunction(SQLGetInfo);
  if (getInfo == nullptr || driverManager->module == nullptr) return false;
  using LtDlsym = void* (*)(void*, const char*);
  auto ltDlsym = reinterpret_cast<LtDlsym>(dlsym(driverManager->module, "lt_dlsym"));
  void* library = nullptr;
  if (ltDlsym == nullptr ||
      !SQL_SUCCEEDED(getInfo(realConnection, SQL_DRIVER_HLIB, &library, sizeof library,
                             nullptr)) ||
      library == nullptr) {
    return false;
  }
  return ltDlsym(library, "SQLExecDirectW") != nullptr &&
         ltDlsym(library, "SQLPrepareW") != nullptr;
}

namespace {

// The library's own handle: dlopen of its own file with RTLD_NOLOAD returns
// the handle it was loaded under without loading anything; the extra
// reference is dropped at once, the handle stays valid while the library is
// loaded.
HINSTANCE ownHandle() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ownHandle), &info) == 0 ||
      info.dli_fname == nullptr) {
    return nullptr;
  }
  modulePathText() = info.dli_fname;
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle;
}

// The ELF loader runs these when the library is loaded and unloaded. A failed
// attach cannot refuse the load here; it leaves driverManager null, and every
// entry point then answers with the driver's own diagnostic instead of
// calling anything.
__attribute__((constructor)) void libraryLoaded() {
  DllMain(ownHandle(), 1, nullptr);
}

__attribute__((destructor)) void libraryUnloaded() {
  DllMain(moduleInstance, 0, nullptr);
}

}  // namespace
