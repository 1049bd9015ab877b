/*
 * Keeps a connection's settings, rule-cache pointers and log file, and its statements in a doubly
 * linked list through their prevInConn and nextInConn fields, guarded by statementsLock_.
 * Statements join at the head. deleteStatements detaches the whole list under the lock and deletes
 * it outside the lock, leaving every link null so that removeStatement then finds nothing to
 * unlink.
 */
#include "odbc/virtual_conn.h"

#include "odbc/connection_defaults.h"
#include "odbc/driver_manager.h"
#include "odbc/virtual_stmt.h"

VirtualConn::VirtualConn(VirtualHandle* env)
    : VirtualHandle(SQL_HANDLE_DBC),
      parentEnv(env),
      rules(nullptr),
      rulesLock(nullptr),
      log(nullptr) {
  setDefaultSettings(*this);
}

VirtualConn::~VirtualConn() {
  if (log != nullptr) fclose(log);
}

bool VirtualConn::isReportedExecError(SQLRETURN result) const {
  bool reportable = result == SQL_ERROR ||
                    (result == SQL_SUCCESS_WITH_INFO && handleSqlSuccessWithInfo);
  // With mode 0 and errMode 0 nothing is reported; for example, SQL_ERROR with mode 0 and errMode
  // 0 gives false, and with mode 1 it gives true.
  return reportable && (errMode != 0 || mode != 0);
}

bool VirtualConn::isReportedCallError(SQLRETURN result) const {
  return handleAllErr && isReportedExecError(result);
}

// Returns the settings and the rule, list and log state to what the constructor leaves, so a new
// connect does not keep the previous data source's.
void VirtualConn::resetForConnect() {
  attributes.clear();
  dsn.clear();
  setDefaultSettings(*this);
  rules = nullptr;
  rulesLock = nullptr;
  blacklist.clear();
  whitelist.clear();
  if (log != nullptr) {
    fclose(log);
    log = nullptr;
  }
  jobLog.reset();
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
  // Frees each statement's real handle but keeps the statements; a handle whose free fails keeps
  // its realHandle, and with no real SQLFreeHandle nothing is freed.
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
