// The connection wrapper: the real connection, the application's data source
// and that data source's configuration, read when the connection connects.
#ifndef KESTRUNE_ODBC_CORE_VIRTUAL_CONN_H_
#define KESTRUNE_ODBC_CORE_VIRTUAL_CONN_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "odbc/alerts/alert.h"
#include "odbc/core/lists.h"
#include "odbc/core/unsaved_rules.h"
#include "odbc/core/virtual_handle.h"

class CriticalSection;
class RuleMap;
class SQLRule;
class VirtualStmt;

class VirtualConn : public VirtualHandle {
 public:
  explicit VirtualConn(VirtualHandle* parentEnv);
  // Lets go of `log`; leaves `rules` and `rulesLock` to the rule cache.
  ~VirtualConn() override;

  // SQL_ERROR, or SQL_SUCCESS_WITH_INFO with handleSqlSuccessWithInfo, unless
  // both errMode and mode are 0 (Learn).
  bool isReportedExecError(SQLRETURN result) const override;
  // Only with handleAllErr: then as isReportedExecError.
  bool isReportedCallError(SQLRETURN result) const override;
  VirtualConn* connection() override { return this; }

  // --- connecting ---

  // `dsn` = `name`, then loadConfig; its result is ignored.
  void setDataSource(const std::string& name);
  // Appends the attributes of a connection string to `attributes`. With
  // `skipDsn` the "DSN" attributes are dropped; without it `dsn` is then set
  // from the first "DSN" attribute of the whole list, if any.
  void parseConnectionString(const std::string& text, bool skipDsn);
  // `attributes` written as a connection string, whole. Without `verbatim`
  // every "DSN" value is replaced by `url`, and a "DRIVER" naming this
  // driver is left out.
  std::string buildConnectionString(bool verbatim) const;
  // The value of the first attribute whose key equals `key` byte for byte.
  bool getAttribute(const std::string& key, std::string& value);
  // Before a connect: forgets the attributes, the data source and its
  // configuration of an earlier connect of this handle, so that every connect
  // starts from the constructor's values (lets go of `log`).
  void resetForConnect();

  // --- configuration ---

  // Reads the "ODBC.INI" section named by `dsn` into the fields below and
  // attaches the connection to the rule cache of its rules directory. An
  // empty "url", "mode", "rules_dir" or "log" leaves its own setting at the
  // constructor's value, adds a warning naming the key to configWarning and
  // the loading goes on. False when such a key was empty or memory ran out
  // (then the fields read so far stay); the callers go on to connect, and
  // the connect warns with configWarning.
  bool loadConfig();
  // Adds a sentence to configWarning.
  void addConfigWarning(const std::string& text);
  // Appends the valid expressions of the list file `file` to `list`; errors
  // become "config error" log lines.
  void loadRegexList(const std::string& file, RegexList& list);
  bool isBlacklisted(const std::string& statement);
  bool isWhitelisted(const std::string& statement);

  // --- rule cache; the caller holds *rulesLock ---

  // The cached rule of `parsed`'s template, loading its rule file on a miss;
  // null when there is none. `parsed` stays the caller's.
  SQLRule* findRule(SQLRule* parsed);
  // Learn mode: widens the stored rule of `parsed`'s template by it (or adds
  // it) when its template is not cached; a failed store is kept for a
  // retry. `parsed` stays the caller's.
  void learnRule(SQLRule* parsed);
  // Learn mode: stores the cached rule `found` that learning widened; a
  // failed store is kept for a retry.
  void storeWidened(SQLRule* found);
  // Stores the rules whose store failed, when a retry is due (each was
  // logged when its first store failed).
  void retryUnsavedRules();

  // Takes the rules directory's lock and stores the rules whose store
  // failed; those that fail again are logged and given up. For a
  // disconnect, or a connect that replaces the configuration.
  void settleUnsavedRules();

  // --- alerts ---

  // Writes the alert's log line, then mails it and runs the alert command as
  // configured (unless `logOnly`), inline or on the delivery thread.
  void alert(const std::string& subject, const std::string& message,
             bool logOnly);

  // --- statements of this connection ---

  // Links a new statement wrapper into this connection's list.
  void addStatement(VirtualStmt* stmt);
  // Unlinks a statement wrapper that is being deleted.
  void removeStatement(VirtualStmt* stmt);
  // True while statement wrappers are linked to this connection.
  bool hasStatements();
  // Frees the real handle of every statement still open on this connection
  // and leaves the wrappers without a real handle; used when the real driver
  // refuses to disconnect while statements are open.
  void releaseStatements();
  // Deletes every statement wrapper still linked (the real statements are
  // already gone with the real connection).
  void deleteStatements();

  VirtualHandle* parentEnv;  // not owned
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string dsn;  // the application's data source name
  std::string url;  // the data source the real handle connects to
  // The locale's code set when the connection was made, in which the Driver
  // Manager converts its text (see locale_text.h).
  std::string codeSet;
  // Whether the real driver takes Unicode statements as UTF-16
  // (realDriverTakesWideStatements): -1 until the first one after a connect
  // asks, then 0 or 1. Not asked at the connect: asking clears the real
  // connection's diagnostics, which the application may still read then.
  std::atomic<int> realDriverWide{-1};
  int mode;         // 0 Learn, 1 Alert, 2 Block
  std::string rulesDir;
  RuleMap* rules;              // shared, owned by the rule cache table
  CriticalSection* rulesLock;  // shared, owned by the rule cache table
  UnsavedRules unsavedRules;   // guarded by *rulesLock
  // Why the rules directory or the log will not work, found at connect; the
  // connect then warns with it. Empty when both are fine.
  std::string configWarning;
  std::string blacklistFile;
  RegexList blacklist;
  std::string whitelistFile;
  RegexList whitelist;
  // The log, shared with the alerts this connection queued, and following
  // its name; null without one.
  SharedLog log;
  std::string exec;
  std::string smtp;
  std::string mailFrom;
  std::string mailTo;
  bool threadedDelivery;
  bool checkSqlVariable;
  bool alertErrToLogOnly;
  int errMode;  // 0 same as mode, 1 Alert, 2 Block
  bool caseSensitive;
  bool handleAllErr;
  bool handleSqlSuccessWithInfo;

 private:
  // Statements allocated on this connection: an intrusive list through
  // VirtualStmt::prevInConn/nextInConn. The lock only guards the links:
  // statements of one connection may be allocated and freed on several
  // threads.
  std::mutex statementsLock_;
  VirtualStmt* firstStatement_ = nullptr;
};

#endif  // KESTRUNE_ODBC_CORE_VIRTUAL_CONN_H_
