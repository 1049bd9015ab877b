// The one shape most exported ODBC functions share: unwrap the handle, clear
// its own diagnostic, call the real Driver Manager's function of the same
// name with the real handle and every other argument unchanged, let the
// handle decide whether the result is reported, and return the result as the
// Driver Manager gave it.
#ifndef KESTRUNE_ODBC_FORWARDING_H_
#define KESTRUNE_ODBC_FORWARDING_H_

#include <mutex>

#include "odbc/core/driver_manager.h"
#include "odbc/core/virtual_conn.h"
#include "odbc/core/virtual_env.h"
#include "odbc/core/virtual_stmt.h"

// The answer to an entry point whose real function is missing (the Driver
// Manager did not load, or lacks the name).
inline SQLRETURN missingFunction(VirtualHandle* handle) {
  if (handle != nullptr) {
    handle->setError("IM001", "Driver does not support this function");
  }
  return SQL_ERROR;
}

// Which of the handle's two report decisions applies.
enum class Decision { kCall, kExec };

template <auto Function, Decision decision = Decision::kCall, typename... Args>
inline SQLRETURN forwardOn(VirtualHandle* handle, const char* apiName,
                           Args... args) {
  handle->clearError();
  auto function = driverManager != nullptr ? driverManager->*Function : nullptr;
  if (function == nullptr) return missingFunction(handle);
  SQLRETURN rc = function(handle->realHandle, args...);
  bool reported = decision == Decision::kCall ? handle->isReportedCallError(rc)
                                              : handle->isReportedExecError(rc);
  if (reported) handle->reportError(apiName);
  return rc;
}

// A statement call holds the statement's call lock throughout (see
// VirtualStmt::callLock).
template <auto Function, Decision decision = Decision::kCall, typename... Args>
inline SQLRETURN forwardStmt(SQLHSTMT handle, const char* apiName, Args... args) {
  if (handle == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  VirtualStmt* stmt = static_cast<VirtualStmt*>(handle);
  std::lock_guard<std::mutex> guard(stmt->callLock);
  return forwardOn<Function, decision>(stmt, apiName, args...);
}

template <auto Function, typename... Args>
inline SQLRETURN forwardConn(SQLHDBC handle, const char* apiName, Args... args) {
  if (handle == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  return forwardOn<Function>(static_cast<VirtualConn*>(handle), apiName, args...);
}

#define FORWARD_STMT(name, handle, ...) \
  forwardStmt<&DriverManager::name>(handle, #name __VA_OPT__(,) __VA_ARGS__)
#define FORWARD_CONN(name, handle, ...) \
  forwardConn<&DriverManager::name>(handle, #name __VA_OPT__(,) __VA_ARGS__)

#endif  // KESTRUNE_ODBC_FORWARDING_H_
