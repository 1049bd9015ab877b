#include "odbc/installer.h"

#include <cstring>

#include <odbcinst.h>

namespace {

// Reads `key` of `section` in the installer's file `file` into `buffer`
// (kProfileValueSize bytes, cleared first) and returns the length copied.
int readInstallerValue(const char* section, const char* key, const char* defaultText,
                       char* buffer, const char* file) {
  const int copied =
      SQLGetPrivateProfileString(section, key, defaultText, buffer, kProfileValueSize, file);
  // The count is only trusted as far as the buffer says.
  buffer[kProfileValueSize - 1] = '\0';
  return copied < 0 ? 0 : static_cast<int>(strlen(buffer));
}

}  // namespace

int readProfileValue(const char* section, const char* key,
                     const char* defaultText, char* buffer) {
  memset(buffer, 0, kProfileValueSize);
  if (section == nullptr || section[0] == '\0') {
    strncpy(buffer, defaultText, kProfileValueSize - 1);
    return static_cast<int>(strlen(buffer));
  }
  return readInstallerValue(section, key, defaultText, buffer, "odbc.ini");
}

int readDriverValue(const char* driver, const char* key, char* buffer) {
  memset(buffer, 0, kProfileValueSize);
  if (driver == nullptr || driver[0] == '\0') return 0;
  return readInstallerValue(driver, key, "", buffer, "odbcinst.ini");
}
