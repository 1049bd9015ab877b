// The settings a connection starts from before its data source's keys are
// read: the defaults of the data source key table.
#ifndef KESTRUNE_ODBC_CORE_CONNECTION_DEFAULTS_H_
#define KESTRUNE_ODBC_CORE_CONNECTION_DEFAULTS_H_

#include "odbc/settings/data_source_keys.h"
#include "odbc/core/virtual_conn.h"

// Sets every field that a data source key fills to that key's default: empty
// texts, mode 2, threadedDelivery and checkSqlVariable true, errMode 0, the
// other flags false. The log stream, the rule cache and the lists are not
// touched.
inline void setDefaultSettings(VirtualConn& conn) {
  conn.url = dataSourceKey(KeyId::kUrl).defaultText;
  conn.mode = defaultIndex(KeyId::kMode);
  conn.rulesDir = dataSourceKey(KeyId::kRulesDir).defaultText;
  conn.exec = dataSourceKey(KeyId::kExec).defaultText;
  conn.smtp = dataSourceKey(KeyId::kSmtp).defaultText;
  conn.mailFrom = dataSourceKey(KeyId::kMailFrom).defaultText;
  conn.mailTo = dataSourceKey(KeyId::kMailTo).defaultText;
  conn.blacklistFile = dataSourceKey(KeyId::kBlacklistFile).defaultText;
  conn.whitelistFile = dataSourceKey(KeyId::kWhitelistFile).defaultText;
  conn.threadedDelivery = defaultIndex(KeyId::kThreadedDelivery) != 0;
  conn.checkSqlVariable = defaultIndex(KeyId::kCheckSqlVariable) != 0;
  conn.alertErrToLogOnly = defaultIndex(KeyId::kAlertErrToLogOnly) != 0;
  conn.errMode = defaultIndex(KeyId::kErrMode);
  conn.caseSensitive = defaultIndex(KeyId::kCaseSensitive) != 0;
  conn.handleAllErr = defaultIndex(KeyId::kHandleAllErr) != 0;
  conn.handleSqlSuccessWithInfo = defaultIndex(KeyId::kHandleSqlSuccessWithInfo) != 0;
}

#endif  // KESTRUNE_ODBC_CORE_CONNECTION_DEFAULTS_H_
