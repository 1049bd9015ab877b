#include "odbc/installer.h"

#include <cstring>

#include <odbcinst.h>

int readProfileValue(const char* section, const char* key,
                     const char* defaultText, char* buffer) {
  memset(buffer, 0, kProfileValueSize);
  if (section == nullptr || section[0] == '\0') {
    strncpy(buffer, defaultText, kProfileValueSize - 1);
    return static_cast<int>(strlen(buffer));
  }
  const int copied = SQLGetPrivateProfileString(
      section, key, defaultText, buffer, kProfileValueSize, "odbc.ini");
  // The count is only trusted as far as the buffer says.
  buffer[kProfileValueSize - 1] = '\0';
  return copied < 0 ? 0 : static_cast<int>(strlen(buffer));
}

int readDriverValue(const char* driver, const char* key, char* buffer) {
  memset(buffer, 0, kProfileValueSize);
  if (driver == nullptr || driver[0] == '\0') return 0;
  const int copied = SQLGetPrivateProfileString(driver, key, "", buffer,
                                                kProfileValueSize, "odbcinst.ini");
  buffer[kProfileValueSize - 1] = '\0';
  return copied < 0 ? 0 : static_cast<int>(strlen(buffer));
}
