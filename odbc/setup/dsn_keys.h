// The keys of a kestrune data source's odbc.ini section as the setup sees
// them: the driver reads them at connect (VirtualConn::loadConfig), the setup
// writes them from its dialog or from an attribute list.
#ifndef KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
#define KESTRUNE_ODBC_SETUP_DSN_KEYS_H_

#include <cstddef>

// The driver name under which the setup enters its data sources.
constexpr const char* kDriverName = "Kestrune";

// The longest value the driver reads back whole: it reads every value into
// a 260-byte buffer.
constexpr std::size_t kMaxValueLength = 259;

struct DsnKey {
  const char* name;
  // True for the keys whose value is one of the mode digits "0", "1", "2"
  // (the modes and the flags).
  bool digits;
};

// The 17 keys the driver reads, in the order it reads them.
extern const DsnKey kDsnKeys[17];

// The entry of kDsnKeys whose name equals the `length` characters at `name`
// without regard to case, or null.
const DsnKey* findDsnKey(const char* name, std::size_t length);

// "0", "1" or "2" for the index 0, 1 or 2; `defaultText` for any other index
// (-1, no selection, included).
const char* indexToDigit(int index, const char* defaultText);

#endif  // KESTRUNE_ODBC_SETUP_DSN_KEYS_H_
