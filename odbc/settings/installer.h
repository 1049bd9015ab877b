// The one door to the ODBC installer's profile: data source keys in
// odbc.ini, read as the Driver Manager's installer library resolves them
// (ODBCINI's user file before ODBCSYSINI's system file).
#ifndef KESTRUNE_ODBC_SETTINGS_INSTALLER_H_
#define KESTRUNE_ODBC_SETTINGS_INSTALLER_H_

// kProfileValueSize: the size of the buffer that every value is read into.
#include "odbc/settings/data_source_keys.h"

#include <string>
#include <vector>

// Copies the value of `key` in the section `section` of odbc.ini into
// `buffer` (kProfileValueSize bytes, always NUL-terminated), or
// `defaultText` when the key or the section is absent. Returns the number of
// characters copied: 0 means the value is empty. An empty `section` names no
// data source and yields `defaultText` (the installer would otherwise answer
// from whichever section comes first).
int readProfileValue(const char* section, const char* key,
                     const char* defaultText, char* buffer);

// Copies the value of `key` in the driver entry `driver` of odbcinst.ini into
// `buffer` (kProfileValueSize bytes, always NUL-terminated); "" when the key
// or the entry is absent. Returns the number of characters copied.
int readDriverValue(const char* driver, const char* key, char* buffer);

// The names of the driver entries of odbcinst.ini, in file order. Throws
// std::bad_alloc only.
std::vector<std::string> driverEntries();

#endif  // KESTRUNE_ODBC_SETTINGS_INSTALLER_H_
