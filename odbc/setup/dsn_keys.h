// What the setup writes into a kestrune data source's odbc.ini section
// beyond the keys themselves (odbc/settings/data_source_keys.h): the driver's entry
// and the digits of the dialog's choices.
#ifndef KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
#define KESTRUNE_ODBC_SETUP_DSN_KEYS_H_

// The driver name under which the setup enters its data sources.
constexpr const char* kDriverName = "Kestrune";

// "0", "1" or "2" for the index 0, 1 or 2; `defaultText` for any other index
// (-1, no selection, included).
const char* indexToDigit(int index, const char* defaultText);

#endif  // KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
