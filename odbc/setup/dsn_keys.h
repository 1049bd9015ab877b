// What the setup's dialog shares about a kestrune data source's odbc.ini
// section with the driver, which reads it at connect
// (VirtualConn::loadConfig).
#ifndef KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
#define KESTRUNE_ODBC_SETUP_DSN_KEYS_H_

#include <cstddef>

// The driver name under which the setup enters its data sources.
constexpr const char* kDriverName = "Kestrune";

// The longest value the driver reads back whole: it reads every value into
// a 260-byte buffer.
constexpr std::size_t kMaxValueLength = 259;

// "0", "1" or "2" for the index 0, 1 or 2; `defaultText` for any other index
// (-1, no selection, included).
const char* indexToDigit(int index, const char* defaultText);

#endif  // KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
