#include "odbc/setup/dsn_keys.h"

#include <strings.h>

const DsnKey kDsnKeys[17] = {
    {"url", false},
    {"mode", true},
    {"rules_dir", false},
    {"log", false},
    {"exec", false},
    {"smtp", false},
    {"mail_from", false},
    {"mail_to", false},
    {"blacklist_file", false},
    {"whitelist_file", false},
    {"threaded_delivery", true},
    {"check_sqlvariable", true},
    {"alert_err_to_log_only", true},
    {"err_mode", true},
    {"case_sensitive", true},
    {"handle_all_err", true},
    {"handle_sql_success_with_info", true},
};

const DsnKey* findDsnKey(const char* name, std::size_t length) {
  for (const DsnKey& key : kDsnKeys) {
    if (strncasecmp(key.name, name, length) == 0 && key.name[length] == '\0') {
      return &key;
    }
  }
  return nullptr;
}

const char* indexToDigit(int index, const char* defaultText) {
  switch (index) {
    case 0: return "0";
    case 1: return "1";
    case 2: return "2";
    default: return defaultText;
  }
}
