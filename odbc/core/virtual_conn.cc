#include "odbc/core/virtual_conn.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "odbc/alerts/log_file.h"
#include "odbc/core/connection_defaults.h"
#include "odbc/core/connection_string.h"
#include "odbc/settings/data_source_keys.h"
#include "odbc/core/driver_identity.h"
#include "odbc/core/driver_manager.h"
#include "odbc/settings/installer.h"
#include "odbc/settings/mode_digits.h"
#include "odbc/alerts/log_line.h"
#include "odbc/platform/locks.h"
#include "odbc/core/rule_cache.h"
#include "odbc/core/unsaved_rules.h"
#include "odbc/core/virtual_stmt.h"

VirtualConn::VirtualConn(VirtualHandle* env)
    : VirtualHandle(SQL_HANDLE_DBC),
      parentEnv(env),
      rules(nullptr),
      rulesLock(nullptr) {
  setDefaultSettings(*this);
}

VirtualConn::~VirtualConn() {
  settleUnsavedRules();
}

bool VirtualConn::isReportedExecError(SQLRETURN result) const {
  bool reportable = result == SQL_ERROR ||
                    (result == SQL_SUCCESS_WITH_INFO && handleSqlSuccessWithInfo);
  return reportable && (errMode != 0 || mode != 0);
}

bool VirtualConn::isReportedCallError(SQLRETURN result) const {
  return handleAllErr && isReportedExecError(result);
}

void VirtualConn::resetForConnect() {
  settleUnsavedRules();
  configWarning.clear();
  attributes.clear();
  dsn.clear();
  setDefaultSettings(*this);
  rules = nullptr;
  rulesLock = nullptr;
  blacklist.clear();
  whitelist.clear();
  log.reset();
}

void VirtualConn::parseConnectionString(const std::string& text, bool skipDsn) {
  scanConnectionString(text, skipDsn, attributes);
  if (!skipDsn) getAttribute("DSN", dsn);
}

std::string VirtualConn::buildConnectionString(bool verbatim) const {
  if (verbatim) return ::buildConnectionString(attributes, nullptr);
  // The Driver Manager takes DRIVER before DSN: a DRIVER naming this driver
  // would load it again in place of the "url" data source.
  ConnectionAttributes passedOn;
  for (const auto& attribute : attributes) {
    if (attribute.first != "DRIVER" || !namesThisDriver(attribute.second)) {
      passedOn.push_back(attribute);
    }
  }
  return ::buildConnectionString(passedOn, &url);
}

bool VirtualConn::getAttribute(const std::string& key, std::string& value) {
  for (const auto& attribute : attributes) {
    if (attribute.first == key) {
      value = attribute.second;
      return true;
    }
  }
  return false;
}

void VirtualConn::setDataSource(const std::string& name) {
  dsn = name;
  loadConfig();
}

SQLRule* VirtualConn::findRule(SQLRule* parsed) {
  return parsed != nullptr ? findCachedRule(rules, rulesDir, *parsed)
                           : nullptr;
}

namespace {

constexpr char kRuleStoreError[] = "rule store error";

// Keeps `rule`, whose store just failed for the reason `why`, for a retry; a
// rule not kept yet is logged at once as kept. The caller holds the
// directory's lock.
void keepUnsaved(VirtualConn& conn, const SQLRule& rule, const std::string& why) {
  conn.unsavedRules.add(conn.rulesDir, rule, why, [&conn](const std::string& line) {
    writeLogLine(conn.log, time(nullptr), kRuleStoreError, line);
  });
}

// Names a damaged rule file that a store replaced, if it did: where it is
// kept, or why no copy of it could be.
void logDamaged(VirtualConn& conn, const StoreNotes& notes) {
  const std::string text = damagedFileText(notes);
  if (!text.empty()) writeLogLine(conn.log, time(nullptr), kRuleStoreError, text);
}

}  // namespace

void VirtualConn::learnRule(SQLRule* parsed) {
  if (parsed == nullptr) return;
  StoreNotes notes;
  const bool stored = learnUncachedRule(rules, rulesDir, *parsed, &notes);
  logDamaged(*this, notes);
  if (!stored) keepUnsaved(*this, *parsed, notes.failure);
}

void VirtualConn::storeWidened(SQLRule* found) {
  StoreNotes notes;
  const bool stored = storeWidenedRule(rulesDir, *found, &notes);
  logDamaged(*this, notes);
  if (!stored) keepUnsaved(*this, *found, notes.failure);
}

void VirtualConn::retryUnsavedRules() {
  // Every Learn statement comes here: with nothing kept, the clock is not read.
  if (unsavedRules.empty() || !unsavedRules.due(UnsavedRules::Clock::now())) return;
  unsavedRules.retry(rulesDir, false, [this](const std::string& line) {
    writeLogLine(log, time(nullptr), kRuleStoreError, line);
  });
}

void VirtualConn::settleUnsavedRules() {
  // Only this connection adds to its list, and it runs no statement while it
  // disconnects, connects or goes: nothing to settle takes no lock.
  if (rulesLock == nullptr || unsavedRules.empty()) return;
  try {
    ScopedLock lock(rulesLock);
    unsavedRules.retry(rulesDir, true, [this](const std::string& line) {
      writeLogLine(log, time(nullptr), kRuleStoreError, line);
    });
  } catch (const std::bad_alloc&) {
    // The line could not be built; the rules stay kept for the next try.
  }
}

void VirtualConn::loadRegexList(const std::string& file, RegexList& list) {
  list.load(file, log);
}

bool VirtualConn::isBlacklisted(const std::string& statement) {
  return blacklist.mayMatchAny(statement);
}

// For the white list ^ and $ anchor only at the start and the end of the
// statement, never at a line break inside it: a statement must not pass for
// an admitted one by holding it as a line of its own. The black list keeps
// the line anchors, under which a line break can only make it find more.
bool VirtualConn::isWhitelisted(const std::string& statement) {
  return whitelist.matchesAny(statement, RegexList::Anchors::kStatement);
}

void VirtualConn::alert(const std::string& subject, const std::string& message,
                        bool logOnly) {
  routeAlert({smtp, mailFrom, mailTo, exec, threadedDelivery}, log, subject,
             message, logOnly);
}

void VirtualConn::addStatement(VirtualStmt* stmt) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  stmt->prevInConn = nullptr;
  stmt->nextInConn = firstStatement_;
  if (firstStatement_ != nullptr) firstStatement_->prevInConn = stmt;
  firstStatement_ = stmt;
}

void VirtualConn::removeStatement(VirtualStmt* stmt) {
  std::lock_guard<std::mutex> guard(statementsLock_);
  if (stmt->prevInConn != nullptr) {
    stmt->prevInConn->nextInConn = stmt->nextInConn;
  } else if (firstStatement_ == stmt) {
    firstStatement_ = stmt->nextInConn;
  } else {
    return;  // already unlinked by deleteStatements
  }
  if (stmt->nextInConn != nullptr) stmt->nextInConn->prevInConn = stmt->prevInConn;
  stmt->prevInConn = stmt->nextInConn = nullptr;
}

bool VirtualConn::hasStatements() {
  std::lock_guard<std::mutex> guard(statementsLock_);
  return firstStatement_ != nullptr;
}

void VirtualConn::releaseStatements() {
  auto freeHandle = realFunction(SQLFreeHandle);
  std::lock_guard<std::mutex> guard(statementsLock_);
  for (VirtualStmt* stmt = firstStatement_; stmt != nullptr;
       stmt = stmt->nextInConn) {
    if (stmt->realHandle == nullptr || freeHandle == nullptr) continue;
    if (SQL_SUCCEEDED(freeHandle(SQL_HANDLE_STMT, stmt->realHandle))) {
      stmt->realHandle = nullptr;
    }
  }
}

void VirtualConn::deleteStatements() {
  VirtualStmt* list;
  {
    std::lock_guard<std::mutex> guard(statementsLock_);
    list = firstStatement_;
    firstStatement_ = nullptr;
  }
  while (list != nullptr) {
    VirtualStmt* next = list->nextInConn;
    list->prevInConn = list->nextInConn = nullptr;  // unlinked: the destructor skips it
    delete list;
    list = next;
  }
}

// The data source's configuration: the keys of its odbc.ini section, read in
// a fixed order at every connect.

namespace {

// Reads the key `id` of the connection's section into `szBuffer`, with the
// key's default for an absent key; true when the value is not empty.
bool readKey(const std::string& dsn, KeyId id, char* szBuffer) {
  const DataSourceKey& key = dataSourceKey(id);
  return readProfileValue(dsn.c_str(), key.name, key.defaultText, szBuffer) > 0;
}

// Why rule files cannot be saved in `dir` ("is not a directory", say), or
// empty when they can: a save creates a file there and renames it.
std::string whyNotWritableFolder(const std::string& dir) {
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return std::string("cannot be used (") + strerror(errno) + ")";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::string("is not writable (") + strerror(errno) + ")";
  }
  return std::string();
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

void VirtualConn::addConfigWarning(const std::string& text) {
  configWarning += configWarning.empty() ? text : "; " + text;
}

bool VirtualConn::loadConfig() {
  try {
    char szBuffer[kProfileValueSize] = {};
    // An empty key of the first four leaves its own setting at its default
    // and the connect warns about it; the lists and settings after it still
    // apply as written, so that a data source without a log, say, keeps its
    // black list.
    bool complete = true;
    auto missing = [&](const char* warning) {
      complete = false;
      addConfigWarning(warning);
    };

    if (readKey(dsn, KeyId::kUrl, szBuffer)) {
      url = szBuffer;
    } else {
      missing("url is empty or missing: there is no data source to connect to");
    }

    if (readKey(dsn, KeyId::kMode, szBuffer)) {
      mode = digitToIndex(szBuffer, defaultIndex(KeyId::kMode));
    } else {
      missing("mode is empty: the data source runs in Block mode");
    }

    if (readKey(dsn, KeyId::kRulesDir, szBuffer)) {
      rulesDir = szBuffer;
      if (!attachRuleCache(rulesDir, rulesLock, rules)) return false;
      const std::string folderTrouble = whyNotWritableFolder(rulesDir);
      if (!folderTrouble.empty()) {
        addConfigWarning("rules_dir \"" + rulesDir + "\" " + folderTrouble + ": rules cannot be stored");
      }
    } else {
      missing("rules_dir is empty or missing: no rule is read or stored, so every "
              "statement counts as one without a rule");
    }

    log.reset();
    if (readKey(dsn, KeyId::kLog, szBuffer)) {
      // A log that cannot be opened costs this connection its log lines, not
      // its configuration; the connect says so.
      std::string logReason;
      log = openLogFile(szBuffer, logReason);
      if (log == nullptr) {
        addConfigWarning("log \"" + std::string(szBuffer) + "\" cannot be opened (" + logReason +
                         "): alerts are not logged");
      }
    } else {
      missing("log is empty or missing: alerts and config errors of this connection "
              "have nowhere to be written");
    }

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
    return complete;
  } catch (const std::bad_alloc&) {
    // Callers go on to connect whatever the answer; the fields read so far
    // stay as they are.
    return false;
  }
}
