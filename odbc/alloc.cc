// Allocation and release of handles: the driver's wrapper first, then the
// real handle into it; on release the real handle first, then the wrapper.
// Descriptors are real handles and pass straight through.
#include <new>

#include "odbc/core/driver_identity.h"
#include "odbc/forwarding.h"

namespace {

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The real connection allocation failed after the environment gained its real
// environment for it. The Driver Manager keeps the failure's diagnostics on
// that real environment, which goes when its last connection goes: keep the
// first message as the environment's own diagnostic so the application can
// still read why.
void keepRealEnvDiagnostic(VirtualEnv* env) {
  auto getDiagRec = realFunction(SQLGetDiagRec);
  if (getDiagRec == nullptr || env->realHandle == SQL_NULL_HANDLE) return;
  SQLCHAR state[6];
  SQLINTEGER native;
  SQLCHAR message[512];
  SQLSMALLINT length;
  if (succeeded(getDiagRec(SQL_HANDLE_ENV, env->realHandle, 1, state, &native, message,
                           sizeof message, &length))) {
    env->setError("HY000", reinterpret_cast<char*>(message));
  }
}

// A connection on `env`: the wrapper, the real environment if this is its
// first connection, then the real connection. `odbc2` picks the real
// SQLAllocConnect over SQLAllocHandle, matching the entry point called.
SQLRETURN allocateConnection(VirtualEnv* env, SQLHDBC* output, bool odbc2,
                             const char* apiName) {
  env->clearError();
  if (output == nullptr) {
    env->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  try {
    const std::string entry = serialisingDriverEntry();
    if (!entry.empty()) {
      env->setError("HY000", "The driver entry \"" + entry +
                                 "\" in odbcinst.ini has Threading=3, under which the Driver "
                                 "Manager would hold kestrune's own calls into it for ever: "
                                 "remove its Threading line or set Threading to 0, 1 or 2");
      return SQL_ERROR;
    }
  } catch (const std::bad_alloc&) {
    env->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  VirtualConn* conn = new (std::nothrow) VirtualConn(env);
  if (conn == nullptr) {
    env->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  SQLRETURN rc = env->attachConnection();
  if (!succeeded(rc)) {
    delete conn;
    *output = SQL_NULL_HDBC;
    return rc;
  }
  *output = conn;
  if (odbc2) {
    auto allocConnect = realFunction(SQLAllocConnect);
    rc = allocConnect != nullptr ? allocConnect(env->realHandle, &conn->realHandle)
                                 : missingFunction(env);
  } else {
    auto allocHandle = realFunction(SQLAllocHandle);
    rc = allocHandle != nullptr
             ? allocHandle(SQL_HANDLE_DBC, env->realHandle, &conn->realHandle)
             : missingFunction(env);
  }
  if (env->isReportedCallError(rc)) env->reportError(apiName);
  if (!succeeded(rc)) {
    if (!env->readOwnError().present) keepRealEnvDiagnostic(env);
    delete conn;
    *output = SQL_NULL_HDBC;
    env->detachConnection();
  }
  return rc;
}

SQLRETURN allocateStatement(VirtualConn* conn, SQLHSTMT* output, bool odbc2,
                            const char* apiName) {
  conn->clearError();
  if (output == nullptr) {
    conn->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  VirtualStmt* stmt = new (std::nothrow) VirtualStmt(conn);
  if (stmt == nullptr) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  *output = stmt;
  SQLRETURN rc;
  if (odbc2) {
    auto allocStmt = realFunction(SQLAllocStmt);
    rc = allocStmt != nullptr ? allocStmt(conn->realHandle, &stmt->realHandle)
                              : missingFunction(conn);
  } else {
    auto allocHandle = realFunction(SQLAllocHandle);
    rc = allocHandle != nullptr
             ? allocHandle(SQL_HANDLE_STMT, conn->realHandle, &stmt->realHandle)
             : missingFunction(conn);
  }
  if (conn->isReportedCallError(rc)) conn->reportError(apiName);
  if (!succeeded(rc)) {
    delete stmt;
    *output = SQL_NULL_HSTMT;
  }
  return rc;
}

SQLRETURN allocateEnvironment(SQLHENV* output) {
  if (output == nullptr) return SQL_ERROR;
  VirtualEnv* env = new (std::nothrow) VirtualEnv();
  if (env == nullptr) return SQL_ERROR;
  // The real environment waits for the first connection: the application's
  // Driver Manager is inside its own lock here.
  *output = env;
  return SQL_SUCCESS;
}

// The environment is freed without the Driver Manager (which holds its lock
// around this call). Its real environment went with its last connection.
SQLRETURN freeEnvironment(VirtualEnv* env) {
  env->clearError();
  if (env->hasConnections()) {
    env->setError("HY010", "Function sequence error");
    return SQL_ERROR;
  }
  delete env;
  return SQL_SUCCESS;
}

SQLRETURN freeConnection(VirtualConn* conn, bool odbc2, const char* apiName) {
  conn->clearError();
  SQLRETURN rc;
  if (odbc2) {
    auto freeConnect = realFunction(SQLFreeConnect);
    rc = freeConnect != nullptr ? freeConnect(conn->realHandle) : missingFunction(conn);
  } else {
    auto freeHandle = realFunction(SQLFreeHandle);
    rc = freeHandle != nullptr ? freeHandle(SQL_HANDLE_DBC, conn->realHandle)
                               : missingFunction(conn);
  }
  if (conn->isReportedCallError(rc)) conn->reportError(apiName);
  if (rc == SQL_ERROR) return rc;  // the application's handle stays valid
  VirtualEnv* env = static_cast<VirtualEnv*>(conn->parentEnv);
  conn->deleteStatements();
  delete conn;
  env->detachConnection();
  return rc;
}

// `odbc2`: SQLFreeStmt with SQL_DROP, passed on as such.
SQLRETURN freeStatement(VirtualStmt* stmt, bool odbc2, const char* apiName) {
  stmt->clearError();
  SQLRETURN rc = SQL_SUCCESS;
  // A statement whose real handle went with a refused disconnect has nothing
  // left to free but the wrapper.
  if (stmt->realHandle != SQL_NULL_HANDLE) {
    if (odbc2) {
      auto freeStmt = realFunction(SQLFreeStmt);
      rc = freeStmt != nullptr ? freeStmt(stmt->realHandle, SQL_DROP)
                               : missingFunction(stmt);
    } else {
      auto freeHandle = realFunction(SQLFreeHandle);
      rc = freeHandle != nullptr ? freeHandle(SQL_HANDLE_STMT, stmt->realHandle)
                                 : missingFunction(stmt);
    }
    if (stmt->isReportedCallError(rc)) stmt->reportError(apiName);
    if (rc == SQL_ERROR) return rc;
  }
  delete stmt;
  return rc;
}

}  // namespace

KESTRUNE_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* output) {
  return allocateEnvironment(output);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV envHandle, SQLHDBC* output) {
  if (envHandle == SQL_NULL_HENV) return SQL_INVALID_HANDLE;
  return allocateConnection(static_cast<VirtualEnv*>(envHandle), output, true,
                            "SQLAllocConnect");
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connHandle, SQLHSTMT* output) {
  if (connHandle == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  return allocateStatement(static_cast<VirtualConn*>(connHandle), output, true,
                           "SQLAllocStmt");
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType,
                                                 SQLHANDLE input, SQLHANDLE* output) {
  if (handleType == SQL_HANDLE_ENV) return allocateEnvironment(output);
  if (input == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  VirtualHandle* parent = static_cast<VirtualHandle*>(input);
  switch (handleType) {
    case SQL_HANDLE_DBC:
      return allocateConnection(static_cast<VirtualEnv*>(parent), output, false,
                                "SQLAllocHandle");
    case SQL_HANDLE_STMT:
      return allocateStatement(static_cast<VirtualConn*>(parent), output, false,
                               "SQLAllocHandle");
    case SQL_HANDLE_DESC: {
      // The application gets the real descriptor handle.
      parent->clearError();
      auto allocHandle = realFunction(SQLAllocHandle);
      if (allocHandle == nullptr) return missingFunction(parent);
      SQLRETURN rc = allocHandle(SQL_HANDLE_DESC, parent->realHandle, output);
      if (parent->isReportedCallError(rc)) parent->reportError("SQLAllocHandle");
      return rc;
    }
    default:
      parent->clearError();
      parent->setError("HY092", "Invalid attribute/option identifier");
      return SQL_ERROR;
  }
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV envHandle) {
  if (envHandle == SQL_NULL_HENV) return SQL_INVALID_HANDLE;
  return freeEnvironment(static_cast<VirtualEnv*>(envHandle));
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC connHandle) {
  if (connHandle == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  return freeConnection(static_cast<VirtualConn*>(connHandle), true, "SQLFreeConnect");
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  if (h == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  VirtualStmt* stmt = static_cast<VirtualStmt*>(h);
  if (option == SQL_DROP) return freeStatement(stmt, true, "SQLFreeStmt");
  std::lock_guard<std::mutex> guard(stmt->callLock);
  SQLRETURN rc = forwardOn<&DriverManager::SQLFreeStmt>(stmt, "SQLFreeStmt", option);
  stmt->lastStatement.clear();
  return rc;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE h) {
  if (handleType == SQL_HANDLE_DESC) {
    auto freeHandle = realFunction(SQLFreeHandle);
    return freeHandle != nullptr ? freeHandle(handleType, h) : SQL_ERROR;
  }
  if (h == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  switch (handleType) {
    case SQL_HANDLE_ENV:
      return freeEnvironment(static_cast<VirtualEnv*>(h));
    case SQL_HANDLE_DBC:
      return freeConnection(static_cast<VirtualConn*>(h), false, "SQLFreeHandle");
    case SQL_HANDLE_STMT:
      return freeStatement(static_cast<VirtualStmt*>(h), false, "SQLFreeHandle");
    default:
      return SQL_INVALID_HANDLE;
  }
}
