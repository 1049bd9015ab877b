// A data source's configuration: the keys of its odbc.ini section, read in a
// fixed order at every connect.
#include "odbc/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "odbc/installer.h"
#include "odbc/rule_cache.h"
#include "odbc/virtual_conn.h"

namespace {

// Reads one key of the connection's section into `szBuffer`; true when the
// value is not empty.
bool readKey(const std::string& dsn, const char* key, const char* defaultText,
             char* szBuffer) {
  return readProfileValue(dsn.c_str(), key, defaultText, szBuffer) > 0;
}

// A non-empty value replaces `field`; an empty one leaves it alone.
void readText(const std::string& dsn, const char* key, char* szBuffer,
              std::string& field) {
  if (readKey(dsn, key, "", szBuffer)) field = szBuffer;
}

// A flag is set by any text whose index (with `defaultIndex` for texts other
// than "0", "1", "2") is not 0; an empty value leaves it alone.
void readFlag(const std::string& dsn, const char* key, const char* defaultText,
              int defaultIndex, char* szBuffer, bool& field) {
  if (readKey(dsn, key, defaultText, szBuffer)) {
    field = digitToIndex(szBuffer, defaultIndex) != 0;
  }
}

}  // namespace

bool VirtualConn::loadConfig() {
  try {
    char szBuffer[kProfileValueSize] = {};

    if (!readKey(dsn, "url", "", szBuffer)) return false;
    url = szBuffer;

    if (!readKey(dsn, "mode", "2", szBuffer)) return false;
    mode = digitToIndex(szBuffer, 2);

    if (!readKey(dsn, "rules_dir", "", szBuffer)) return false;
    rulesDir = szBuffer;
    if (!attachRuleCache(rulesDir, rulesLock, rules)) return false;

    if (!readKey(dsn, "log", "", szBuffer)) return false;
    if (log != nullptr) {
      fclose(log);
      log = nullptr;
      jobLog.reset();
    }
    // A log that cannot be opened costs this connection its log lines, not
    // its configuration. Close-on-exec: the alert commands started while it
    // is open must not inherit it. Created without access for others: its
    // lines hold the literal values of statements.
    const int logFd = ::open(szBuffer, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    log = logFd >= 0 ? fdopen(logFd, "a+") : nullptr;
    if (logFd >= 0 && log == nullptr) ::close(logFd);
    if (log != nullptr) setvbuf(log, nullptr, _IONBF, 0);

    readText(dsn, "exec", szBuffer, exec);
    readText(dsn, "smtp", szBuffer, smtp);
    readText(dsn, "mail_from", szBuffer, mailFrom);
    readText(dsn, "mail_to", szBuffer, mailTo);

    if (readKey(dsn, "blacklist_file", "", szBuffer)) {
      blacklistFile = szBuffer;
      loadRegexList(blacklistFile, blacklist);
    }
    if (readKey(dsn, "whitelist_file", "", szBuffer)) {
      whitelistFile = szBuffer;
      loadRegexList(whitelistFile, whitelist);
    }

    readFlag(dsn, "threaded_delivery", "1", 1, szBuffer, threadedDelivery);
    readFlag(dsn, "check_sqlvariable", "1", 1, szBuffer, checkSqlVariable);
    readFlag(dsn, "alert_err_to_log_only", "0", 0, szBuffer,
             alertErrToLogOnly);
    if (readKey(dsn, "err_mode", "0", szBuffer)) {
      errMode = digitToIndex(szBuffer, 0);
    }
    readFlag(dsn, "case_sensitive", "0", 0, szBuffer, caseSensitive);
    readFlag(dsn, "handle_all_err", "0", 0, szBuffer, handleAllErr);
    readFlag(dsn, "handle_sql_success_with_info", "0", 0, szBuffer,
             handleSqlSuccessWithInfo);
    return true;
  } catch (const std::bad_alloc&) {
    // Callers go on to connect whatever the answer; the fields read so far
    // stay as they are.
    return false;
  }
}
