#include "odbc/core/virtual_handle.h"

#include <new>
#include <string>
#include <utility>

#include "odbc/core/driver_manager.h"
#include "odbc/core/virtual_conn.h"


VirtualHandle::VirtualHandle(SQLSMALLINT type)
    : realHandle(nullptr),
      handleType(type),
      hasOwnError(false),
      ownSqlState(nullptr),
      ownErrorReturned(false) {}

VirtualHandle::~VirtualHandle() = default;

VirtualConn* VirtualHandle::connection() { return nullptr; }

void VirtualHandle::clearError() {
  // Without an own diagnostic there is nothing to forget: readOwnError and
  // setError ignore the other fields then.
  if (!hasOwnError.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(ownErrorLock);
  ownSqlState = nullptr;
  ownMessage.clear();
  hasOwnError = false;
  ownErrorReturned = true;
}

void VirtualHandle::setError(const char* sqlState, std::string message) {
  std::lock_guard<std::mutex> guard(ownErrorLock);
  ownSqlState = sqlState;
  ownMessage = std::move(message);
  hasOwnError = true;
  ownErrorReturned = false;
}

VirtualHandle::OwnError VirtualHandle::readOwnError(bool markReturned) {
  std::lock_guard<std::mutex> guard(ownErrorLock);
  OwnError copy;
  if (!hasOwnError) return copy;
  copy.present = true;
  copy.sqlState = ownSqlState;
  copy.message = ownMessage;
  copy.returned = ownErrorReturned;
  if (markReturned) ownErrorReturned = true;
  return copy;
}

// Reports of the real driver's errors: the real diagnostics become one alert
// and, when the connection blocks errors, are hidden behind "HY000"
// "SQL Error".
namespace {

constexpr SQLSMALLINT kMessageBuffer = 512;

// The message of one diagnostic record as SQLGetDiagRec left it in `msg`.
std::string recordMessage(const SQLCHAR* msg, SQLSMALLINT msgLen) {
  const char* text = reinterpret_cast<const char*>(msg);
  if (msgLen >= 0 && msgLen < kMessageBuffer) return std::string(text, msgLen);
  if (msgLen >= kMessageBuffer) return std::string(text, kMessageBuffer - 1);
  return std::string(text);  // SQL_NTS, or a length that means nothing
}

// The real driver's diagnostic messages of a handle, one a line, in record
// order. Asks the real Driver Manager directly: the driver's own
// SQLGetDiagRec would answer with the wrapper's own diagnostic.
std::string realMessages(SQLSMALLINT handleType, SQLHANDLE realHandle) {
  std::string messages;
  auto getDiagRec = realFunction(SQLGetDiagRec);
  if (getDiagRec == nullptr || realHandle == SQL_NULL_HANDLE) return messages;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR SqlState[6] = {0};
    SQLINTEGER NativeError = 0;
    SQLCHAR Msg[kMessageBuffer] = {0};
    SQLSMALLINT MsgLen = 0;
    SQLRETURN rc = getDiagRec(handleType, realHandle, record, SqlState,
                              &NativeError, Msg, kMessageBuffer, &MsgLen);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (record > 1) messages += "\n";
    messages += recordMessage(Msg, MsgLen);
  }
  return messages;
}

}  // namespace

void VirtualHandle::reportError(const char* apiName) {
  VirtualConn* conn = connection();
  if (conn == nullptr) return;  // environments never report

  const bool blocked =
      conn->errMode == 2 || (conn->errMode == 0 && conn->mode == 2);
  const char* kind = blocked ? "Blocked SQL Error: " : "Detected SQL Error: ";
  try {
    const std::string messages = realMessages(handleType, realHandle);
    try {
      std::string buf;
      if (!lastStatement.empty()) buf = "Statement: " + lastStatement + "\n";
      buf += messages;
      conn->alert(kind + std::string(apiName), buf, conn->alertErrToLogOnly);
    } catch (const std::bad_alloc&) {
      // No room for a copy of a large statement: the alert still reaches
      // the log, with the real driver's messages alone. (The alert throws
      // only before it has written its log line.)
      conn->alert(kind + std::string(apiName), messages,
                  conn->alertErrToLogOnly);
    }
  } catch (const std::bad_alloc&) {
    // Not even the messages fit; what the application is told stands.
  }
  // Blocked: whatever became of the alert, the real diagnostics stay hidden.
  if (blocked) setError("HY000", "SQL Error");
}
