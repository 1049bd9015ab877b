// The base of the driver's handle wrappers: the objects the driver hands the
// application's Driver Manager as environment, connection and statement
// handles. Each holds the real Driver Manager handle it stands for and at most
// one diagnostic of the driver's own. Descriptor handles are never wrapped.
#ifndef KESTRUNE_ODBC_CORE_VIRTUAL_HANDLE_H_
#define KESTRUNE_ODBC_CORE_VIRTUAL_HANDLE_H_

#include <atomic>
#include <mutex>
#include <string>

#include "odbc/core/odbc_api.h"

class VirtualConn;

class VirtualHandle {
 public:
  virtual ~VirtualHandle();

  // Reports the real driver's diagnostics of the call `apiName` (a literal,
  // such as "SQLFetch") that just failed on this handle: raises an alert on
  // the handle's connection and, when the connection blocks errors, replaces
  // what the application reads by the own diagnostic "HY000" "SQL Error".
  // Nothing happens for a handle without a connection. Calls the real
  // Driver Manager only through driverManager.
  virtual void reportError(const char* apiName);

  // Is `result` of an ordinary forwarded call reported?
  virtual bool isReportedCallError(SQLRETURN result) const = 0;
  // Is `result` of SQLExecDirect, SQLPrepare or SQLExecute reported?
  virtual bool isReportedExecError(SQLRETURN result) const = 0;
  // The connection whose settings this handle reports by; null here.
  virtual VirtualConn* connection();

  // Forgets the own diagnostic. Every entry point calls it first, except the
  // three diagnostic functions, which read it.
  void clearError();
  // Sets the one own diagnostic, replacing any earlier one. `sqlState` must be
  // a static five-character literal: the pointer itself is kept.
  void setError(const char* sqlState, std::string message);

  // The own diagnostic as it stands, copied in one step.
  struct OwnError {
    bool present = false;
    const char* sqlState = nullptr;
    std::string message;
    bool returned = false;  // SQLError had returned it before this read
  };
  // With `markReturned`, a present diagnostic is marked as returned by
  // SQLError in the same step; the copy says whether it already was.
  OwnError readOwnError(bool markReturned = false);

  SQLHANDLE realHandle;     // the Driver Manager's handle; null until allocated
  SQLSMALLINT handleType;   // SQL_HANDLE_ENV, SQL_HANDLE_DBC or SQL_HANDLE_STMT
  // The own diagnostic, guarded by ownErrorLock: threads may share an
  // environment (the Driver Manager shares one between all connections of a
  // process) or a connection, and each call clears or sets it. hasOwnError
  // changes only under the lock; it is atomic so that clearError, which every
  // forwarded call makes, need not take the lock when there is nothing to
  // clear.
  std::atomic<bool> hasOwnError;
  const char* ownSqlState;  // static literal, never a copy
  std::string ownMessage;
  bool ownErrorReturned;    // SQLError has already returned it
  std::mutex ownErrorLock;
  std::string lastStatement;  // the text the statement check last saw here

 protected:
  explicit VirtualHandle(SQLSMALLINT type);
  VirtualHandle(const VirtualHandle&) = delete;
  VirtualHandle& operator=(const VirtualHandle&) = delete;
};

// The native error of every own diagnostic, whatever its SQLSTATE.
constexpr SQLINTEGER kOwnNativeError = 1000;

#endif  // KESTRUNE_ODBC_CORE_VIRTUAL_HANDLE_H_
