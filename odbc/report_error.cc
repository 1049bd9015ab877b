// Reports of the real driver's errors: the real diagnostics become one alert
// and, when the connection blocks errors, are hidden behind "HY000"
// "SQL Error".
#include <string>

#include "odbc/driver_manager.h"
#include "odbc/virtual_conn.h"
#include "odbc/virtual_handle.h"

namespace {

constexpr SQLSMALLINT kMessageBuffer = 512;

// The message of one diagnostic record as SQLGetDiagRec left it in `msg`.
std::string recordMessage(const SQLCHAR* msg, SQLSMALLINT msgLen) {
  const char* text = reinterpret_cast<const char*>(msg);
  if (msgLen >= 0 && msgLen < kMessageBuffer) return std::string(text, msgLen);
  if (msgLen >= kMessageBuffer) return std::string(text, kMessageBuffer - 1);
  return std::string(text);  // SQL_NTS, or a length that means nothing
}

}  // namespace

void VirtualHandle::reportError(const char* apiName) {
  VirtualConn* conn = connection();
  if (conn == nullptr) return;  // environments never report

  std::string buf;
  if (!lastStatement.empty()) buf = "Statement: " + lastStatement + "\n";

  // Straight to the real Driver Manager: the driver's own SQLGetDiagRec would
  // answer with this handle's own diagnostic.
  auto getDiagRec = realFunction(SQLGetDiagRec);
  if (getDiagRec != nullptr && realHandle != SQL_NULL_HANDLE) {
    for (SQLSMALLINT record = 1;; ++record) {
      SQLCHAR SqlState[6] = {0};
      SQLINTEGER NativeError = 0;
      SQLCHAR Msg[kMessageBuffer] = {0};
      SQLSMALLINT MsgLen = 0;
      SQLRETURN rc = getDiagRec(handleType, realHandle, record, SqlState,
                                &NativeError, Msg, kMessageBuffer, &MsgLen);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      if (record > 1) buf += "\n";
      buf += recordMessage(Msg, MsgLen);
    }
  }

  const bool blocked =
      conn->errMode == 2 || (conn->errMode == 0 && conn->mode == 2);
  if (blocked) {
    conn->alert(std::string("Blocked SQL Error: ") + apiName, buf,
                conn->alertErrToLogOnly);
    setError("HY000", "SQL Error");
  } else {
    conn->alert(std::string("Detected SQL Error: ") + apiName, buf,
                conn->alertErrToLogOnly);
  }
}
