// The keys of a kestrune data source's odbc.ini section: each key's name, the
// driver's default for it and the kind of text it holds, and the longest value
// the driver reads back. The driver reads these keys at every connect; the
// setup dialog shows and writes them. Header-only, so that the setup module
// shares the table without linking any driver code.
#ifndef KESTRUNE_ODBC_SETTINGS_DATA_SOURCE_KEYS_H_
#define KESTRUNE_ODBC_SETTINGS_DATA_SOURCE_KEYS_H_

#include <cstddef>
#include <iterator>

// The longest value the driver reads back whole; a longer stored value
// arrives cut to this many characters.
constexpr std::size_t kMaxValueLength = 259;

// Size of the buffer that every data source value is read into.
constexpr int kProfileValueSize = static_cast<int>(kMaxValueLength) + 1;

enum class KeyKind {
  kText,        // taken as it stands
  kFilePath,    // the path of a file (or of the program to run)
  kFolderPath,  // the path of a folder
  kDigit,       // "0", "1" or "2"; the driver takes any other text as the
                // default's digit
};

struct DataSourceKey {
  const char* name;
  // The text the driver reads for an absent key; "" for none.
  const char* defaultText;
  KeyKind kind;
};

// The position of each key in kDataSourceKeys.
enum class KeyId : std::size_t {
  kUrl,
  kMode,
  kRulesDir,
  kLog,
  kExec,
  kSmtp,
  kMailFrom,
  kMailTo,
  kBlacklistFile,
  kWhitelistFile,
  kThreadedDelivery,
  kCheckSqlVariable,
  kAlertErrToLogOnly,
  kErrMode,
  kCaseSensitive,
  kHandleAllErr,
  kHandleSqlSuccessWithInfo,
};

// Every key, in the order in which the driver reads them.
inline constexpr DataSourceKey kDataSourceKeys[] = {
    {"url", "", KeyKind::kText},
    {"mode", "2", KeyKind::kDigit},
    {"rules_dir", "", KeyKind::kFolderPath},
    {"log", "", KeyKind::kFilePath},
    {"exec", "", KeyKind::kFilePath},
    {"smtp", "", KeyKind::kText},
    {"mail_from", "", KeyKind::kText},
    {"mail_to", "", KeyKind::kText},
    {"blacklist_file", "", KeyKind::kFilePath},
    {"whitelist_file", "", KeyKind::kFilePath},
    {"threaded_delivery", "1", KeyKind::kDigit},
    {"check_sqlvariable", "1", KeyKind::kDigit},
    {"alert_err_to_log_only", "0", KeyKind::kDigit},
    {"err_mode", "0", KeyKind::kDigit},
    {"case_sensitive", "0", KeyKind::kDigit},
    {"handle_all_err", "0", KeyKind::kDigit},
    {"handle_sql_success_with_info", "0", KeyKind::kDigit},
};

constexpr const DataSourceKey& dataSourceKey(KeyId id) {
  return kDataSourceKeys[static_cast<std::size_t>(id)];
}

// The digit of a kDigit key's default: the number it stands for when absent,
// and for any text but "0", "1" and "2".
constexpr int defaultIndex(KeyId id) { return dataSourceKey(id).defaultText[0] - '0'; }

// A digit key's default is one digit; every other default is empty.
constexpr bool defaultsFitTheirKinds() {
  for (const DataSourceKey& key : kDataSourceKeys) {
    const bool digit = key.defaultText[0] >= '0' && key.defaultText[0] <= '2' &&
                       key.defaultText[1] == '\0';
    if ((key.kind == KeyKind::kDigit) != digit) return false;
    if (key.kind != KeyKind::kDigit && key.defaultText[0] != '\0') return false;
  }
  return true;
}
static_assert(defaultsFitTheirKinds());
static_assert(std::size(kDataSourceKeys) ==
              static_cast<std::size_t>(KeyId::kHandleSqlSuccessWithInfo) + 1);

#endif  // KESTRUNE_ODBC_SETTINGS_DATA_SOURCE_KEYS_H_
