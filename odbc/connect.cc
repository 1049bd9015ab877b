// Connecting: the application names a data source of this driver; the real
// connection goes to the data source its "url" key names. Disconnecting
// settles the statements the application left open.
#include <algorithm>
#include <cstring>
#include <new>

#include "odbc/forwarding.h"

namespace {

constexpr SQLSMALLINT kBufferSize = 2048;

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A data source whose "url" leads back into this driver (itself, or a loop of
// data sources) is connected through the driver again, on the same thread,
// inside the outer connect; left alone that goes on until the stack runs
// out. Chains up to this many connects deep are served.
constexpr int kMaxNestedConnects = 4;
thread_local int nestedConnects = 0;

// Counts a connect in progress on this thread for as long as it lives.
class NestedConnect {
 public:
  NestedConnect() { ++nestedConnects; }
  ~NestedConnect() { --nestedConnects; }
  NestedConnect(const NestedConnect&) = delete;
  NestedConnect& operator=(const NestedConnect&) = delete;
};

// False, with an own diagnostic on `conn`, when this connect is nested too
// deep in connects of this driver.
bool mayConnect(VirtualConn* conn) {
  if (nestedConnects < kMaxNestedConnects) return true;
  conn->setError("08001", "Data source \"" + conn->dsn +
                              "\" leads back into kestrune more than " +
                              std::to_string(kMaxNestedConnects) +
                              " connects deep: its \"url\", directly or through other "
                              "data sources, names a data source of kestrune again");
  return false;
}

// A connect that succeeded, but whose rules directory or log will not work,
// says so: SQL_SUCCESS_WITH_INFO and a warning that names the folder or file.
SQLRETURN warnAboutConfig(VirtualConn* conn, SQLRETURN rc) {
  if (!succeeded(rc) || conn->configWarning.empty()) return rc;
  conn->setError("01000", conn->configWarning);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

KESTRUNE_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* serverName,
                                             SQLSMALLINT serverNameLength,
                                             SQLCHAR* userName, SQLSMALLINT userNameLength,
                                             SQLCHAR* authentication,
                                             SQLSMALLINT authenticationLength) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  if (serverName == nullptr) {
    conn->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  if (serverNameLength < 0 && serverNameLength != SQL_NTS) {
    conn->setError("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  auto connect = realFunction(SQLConnect);
  if (connect == nullptr) return missingFunction(conn);
  try {
    conn->resetForConnect();
    conn->setDataSource(reinterpret_cast<const char*>(serverName), serverNameLength);
    if (!mayConnect(conn)) return SQL_ERROR;
  } catch (const std::bad_alloc&) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  NestedConnect nested;
  SQLRETURN rc = connect(conn->realHandle,
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(conn->url.c_str())),
                         static_cast<SQLSMALLINT>(conn->url.size()), userName,
                         userNameLength, authentication, authenticationLength);
  if (conn->isReportedCallError(rc)) conn->reportError("SQLConnect");
  return warnAboutConfig(conn, rc);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND window,
                                                   SQLCHAR* inString,
                                                   SQLSMALLINT inLength,
                                                   SQLCHAR* outString,
                                                   SQLSMALLINT outBufferLength,
                                                   SQLSMALLINT* outLength,
                                                   SQLUSMALLINT completion) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  if (inString == nullptr) {
    conn->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  if ((inLength < 0 && inLength != SQL_NTS) || outBufferLength < 0) {
    conn->setError("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  auto driverConnect = realFunction(SQLDriverConnect);
  if (driverConnect == nullptr) return missingFunction(conn);
  char buf1[kBufferSize];
  SQLSMALLINT length1 = kBufferSize;
  SQLCHAR buf2[kBufferSize];
  buf2[0] = '\0';
  SQLSMALLINT length2 = kBufferSize;
  char buf3[kBufferSize];
  SQLSMALLINT length3 = kBufferSize;
  try {
    conn->resetForConnect();
    conn->parseConnectionString(reinterpret_cast<const char*>(inString), inLength,
                                false);
    conn->loadConfig();
    if (!mayConnect(conn)) return SQL_ERROR;
    conn->buildConnectionString(buf1, &length1, false);
  } catch (const std::bad_alloc&) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  NestedConnect nested;
  SQLRETURN rc = driverConnect(conn->realHandle, window, reinterpret_cast<SQLCHAR*>(buf1),
                               length1, buf2, kBufferSize, &length2, completion);
  if (conn->isReportedCallError(rc)) conn->reportError("SQLDriverConnect");
  if (!succeeded(rc)) return rc;
  try {
    // A completed string that did not fit is parsed as far as the buffer
    // holds it; and never past its NUL, should the length say more than was
    // written.
    SQLSMALLINT completed = length2 >= kBufferSize ? kBufferSize - 1 : length2;
    if (completed < 0) completed = 0;
    completed = static_cast<SQLSMALLINT>(
        strnlen(reinterpret_cast<const char*>(buf2), static_cast<size_t>(completed)));
    conn->parseConnectionString(reinterpret_cast<const char*>(buf2), completed, true);
    conn->buildConnectionString(buf3, &length3, true);
  } catch (const std::bad_alloc&) {
    length3 = 0;  // connected all the same; only the returned string is lost
  }
  if (outString != nullptr && outBufferLength > 0) {
    SQLSMALLINT n = std::min<SQLSMALLINT>(length3, outBufferLength - 1);
    memcpy(outString, buf3, static_cast<size_t>(n));
    outString[n] = '\0';
  }
  if (outLength != nullptr) *outLength = length3;
  return warnAboutConfig(conn, rc);
}

namespace {

// Whether the real connection commits every statement by itself. Asked before
// the disconnect: any call on the real connection after it would clear the
// diagnostics of a refusal, which the application is still to read.
bool autocommits(VirtualConn* conn) {
  auto getConnectAttr = realFunction(SQLGetConnectAttr);
  if (getConnectAttr == nullptr) return false;
  SQLUINTEGER value = SQL_AUTOCOMMIT_OFF;
  return SQL_SUCCEEDED(getConnectAttr(conn->realHandle, SQL_ATTR_AUTOCOMMIT, &value,
                                      SQL_IS_UINTEGER, nullptr)) &&
         value == SQL_AUTOCOMMIT_ON;
}

// The SQLSTATE of the first record that the real connection holds.
std::string firstState(VirtualConn* conn) {
  auto getDiagRec = realFunction(SQLGetDiagRec);
  SQLCHAR state[6] = {};
  SQLINTEGER native;
  SQLSMALLINT length;
  if (getDiagRec == nullptr ||
      !SQL_SUCCEEDED(getDiagRec(SQL_HANDLE_DBC, conn->realHandle, 1, state, &native,
                                nullptr, 0, &length))) {
    return "";
  }
  return reinterpret_cast<char*>(state);
}

}  // namespace

// ODBC frees the statements a connection still has when it disconnects. The
// real Driver Manager does so for the real statements once the real driver
// has disconnected; but a real driver may refuse to disconnect while
// statements are open (SQLite: 25000 "unfinished statements"). Then the real
// statements are freed and the disconnect tried once more; when that fails
// too, the application's statements stay allocated without a real statement
// (each call on them answers SQL_INVALID_HANDLE; freeing them works).
// That refusal shares its SQLSTATE with the one for an open transaction, which
// must leave the statements alone, as it would on a direct connection: so the
// statements are released only while the connection commits by itself and no
// transaction can be open. A statement that waits for data or executes
// asynchronously makes the Driver Manager refuse with HY010; it refuses to
// free that statement as well, so a retry could not succeed and is not made.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  auto disconnect = realFunction(SQLDisconnect);
  if (disconnect == nullptr) return missingFunction(conn);
  // What this connection learnt but could not store yet is stored now, or
  // logged as lost.
  conn->settleUnsavedRules();
  const bool mayRelease = conn->hasStatements() && autocommits(conn);
  SQLRETURN rc = disconnect(conn->realHandle);
  if (rc == SQL_ERROR && mayRelease && firstState(conn) == "25000") {
    conn->releaseStatements();
    rc = disconnect(conn->realHandle);
  }
  if (conn->isReportedCallError(rc)) conn->reportError("SQLDisconnect");
  if (succeeded(rc)) conn->deleteStatements();
  return rc;
}
