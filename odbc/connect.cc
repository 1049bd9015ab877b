// Connecting: the application names a data source of this driver; the real
// connection goes to the data source its "url" key names. Disconnecting
// settles the statements the application left open.
#include <algorithm>
#include <cstring>
#include <new>

#include "odbc/connection_string.h"
#include "odbc/forwarding.h"

namespace {

constexpr SQLSMALLINT kBufferSize = 2048;

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

void VirtualConn::parseConnectionString(const char* text, SQLSMALLINT length,
                                        bool skipDsn) {
  std::string attr = length == SQL_NTS ? std::string(text)
                                       : std::string(text, static_cast<size_t>(length));
  scanConnectionString(attr, skipDsn, attributes);
  if (!skipDsn) getAttribute("DSN", dsn);
}

void VirtualConn::buildConnectionString(char* buffer, SQLSMALLINT* length,
                                        bool verbatim) {
  std::string buf = ::buildConnectionString(attributes, verbatim ? nullptr : &url);
  size_t n = std::min(buf.size(), static_cast<size_t>(*length > 0 ? *length : 0));
  memcpy(buffer, buf.data(), n);
  *length = static_cast<SQLSMALLINT>(n);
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

void VirtualConn::setDataSource(const char* name, SQLSMALLINT length) {
  dsn = length == SQL_NTS ? std::string(name) : std::string(name, static_cast<size_t>(length));
  loadConfig();
}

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
  } catch (const std::bad_alloc&) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  SQLRETURN rc = connect(conn->realHandle,
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(conn->url.c_str())),
                         static_cast<SQLSMALLINT>(conn->url.size()), userName,
                         userNameLength, authentication, authenticationLength);
  if (conn->isReportedCallError(rc)) conn->reportError("SQLConnect");
  return rc;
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
    conn->buildConnectionString(buf1, &length1, false);
  } catch (const std::bad_alloc&) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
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
  return rc;
}

// ODBC frees the statements a connection still has when it disconnects. The
// real Driver Manager does so for the real statements once the real driver
// has disconnected; but a real driver may refuse to disconnect while
// statements are open (SQLite: "unfinished statements"). Then the real
// statements are freed and the disconnect tried once more; when that fails
// too, the application's statements stay allocated without a real statement
// (each call on them answers SQL_INVALID_HANDLE; freeing them works).
KESTRUNE_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  auto disconnect = realFunction(SQLDisconnect);
  if (disconnect == nullptr) return missingFunction(conn);
  SQLRETURN rc = disconnect(conn->realHandle);
  if (rc == SQL_ERROR && conn->hasStatements()) {
    conn->releaseStatements();
    rc = disconnect(conn->realHandle);
  }
  if (conn->isReportedCallError(rc)) conn->reportError("SQLDisconnect");
  if (succeeded(rc)) conn->deleteStatements();
  return rc;
}
