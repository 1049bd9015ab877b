// A data source's configuration: the keys of its odbc.ini section, read in a
// fixed order at every connect.
#include "odbc/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "odbc/data_source_keys.h"
#include "odbc/installer.h"
#include "odbc/rule_cache.h"
#include "odbc/virtual_conn.h"

namespace {

// Reads the key `id` of the connection's section into `szBuffer`, with the
// key's default for an absent key; true when the value is not empty.
bool readKey(const std::string& dsn, KeyId id, char* szBuffer) {
  const DataSourceKey& key = dataSourceKey(id);
  return readProfileValue(dsn.c_str(), key.name, key.defaultText, szBuffer) > 0;
}

// A non-empty value replaces `field`; an empty one leaves it alone.
void readText(const std::string& dsn, KeyId id, char* szBuffer,
              std::string& field) {
  if (readKey(dsn, id, szBuffer)) field = szBuffer;
}

// A flag is set by any text whose index (the default's digit for texts other
// than "0", "1", "2") is not 0; an empty value leaves it alone.
void readFlag(const std::string& dsn, KeyId id, char* szBuffer, bool& field) {
  if (readKey(dsn, id, szBuffer)) {
    field = digitToIndex(szBuffer, defaultIndex(id)) != 0;
  }
}

}  // namespace

bool VirtualConn::loadConfig() {
  try {
    char szBuffer[kProfileValueSize] = {};

    if (!readKey(dsn, KeyId::kUrl, szBuffer)) return false;
    url = szBuffer;

    if (!readKey(dsn, KeyId::kMode, szBuffer)) return false;
    mode = digitToIndex(szBuffer, defaultIndex(KeyId::kMode));

    if (!readKey(dsn, KeyId::kRulesDir, szBuffer)) return false;
    rulesDir = szBuffer;
    if (!attachRuleCache(rulesDir, rulesLock, rules)) return false;

    if (!readKey(dsn, KeyId::kLog, szBuffer)) return false;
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

    readText(dsn, KeyId::kExec, szBuffer, exec);
    readText(dsn, KeyId::kSmtp, szBuffer, smtp);
    readText(dsn, KeyId::kMailFrom, szBuffer, mailFrom);
    readText(dsn, KeyId::kMailTo, szBuffer, mailTo);

    if (readKey(dsn, KeyId::kBlacklistFile, szBuffer)) {
      blacklistFile = szBuffer;
      loadRegexList(blacklistFile, blacklist);
    }
    if (readKey(dsn, KeyId::kWhitelistFile, szBuffer)) {
      whitelistFile = szBuffer;
      loadRegexList(whitelistFile, whitelist);
    }

    readFlag(dsn, KeyId::kThreadedDelivery, szBuffer, threadedDelivery);
    readFlag(dsn, KeyId::kCheckSqlVariable, szBuffer, checkSqlVariable);
    readFlag(dsn, KeyId::kAlertErrToLogOnly, szBuffer, alertErrToLogOnly);
    if (readKey(dsn, KeyId::kErrMode, szBuffer)) {
      errMode = digitToIndex(szBuffer, defaultIndex(KeyId::kErrMode));
    }
    readFlag(dsn, KeyId::kCaseSensitive, szBuffer, caseSensitive);
    readFlag(dsn, KeyId::kHandleAllErr, szBuffer, handleAllErr);
    readFlag(dsn, KeyId::kHandleSqlSuccessWithInfo, szBuffer,
             handleSqlSuccessWithInfo);
    return true;
  } catch (const std::bad_alloc&) {
    // Callers go on to connect whatever the answer; the fields read so far
    // stay as they are.
    return false;
  }
}
