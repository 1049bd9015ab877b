#include "odbc/settings/installer.h"

#include <algorithm>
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

std::vector<std::string> driverEntries() {
  // Without a section the installer lists the sections' names, each ended
  // by a NUL; a list that fills the buffer may have lost its last name.
  std::vector<char> names(64 * 1024, '\0');
  const int copied = SQLGetPrivateProfileString(nullptr, nullptr, "", names.data(),
                                                static_cast<int>(names.size()), "odbcinst.ini");
  std::vector<std::string> entries;
  const size_t end = copied < 0 ? 0 : std::min(static_cast<size_t>(copied), names.size() - 1);
  for (size_t i = 0; i < end;) {
    const size_t length = strnlen(names.data() + i, end - i);
    if (length == 0) break;
    entries.emplace_back(names.data() + i, length);
    i += length + 1;
  }
  return entries;
}
