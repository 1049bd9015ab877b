// Connecting: the application names a data source of this driver; the real
// connection goes to the data source its "url" key names. Disconnecting
// settles the statements the application left open.
#include <algorithm>
#include <cstring>
#include <new>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "odbc/forwarding.h"
#include "odbc/text_output.h"
#include "odbc/core/length_argument.h"
#include "odbc/core/locale_text.h"
#include "odbc/core/wide_text.h"
#include "odbc/settings/data_source_keys.h"

namespace {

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

namespace {

// The real connect, made by the ANSI or the Unicode entry point with the
// data source name (SQLConnect) or the connection string (SQLDriverConnect)
// that the driver rewrote. Returns the real Driver Manager's result.
using RealConnect = std::function<SQLRETURN(VirtualConn*)>;

// What both connects do around the real call: the data source's
// configuration is read (`configure`, false when it set an own diagnostic
// that refuses the connect; it may throw std::bad_alloc), the connect
// refused where the driver could not work through it, then `connect` made
// and its failure reported under `apiName`.
SQLRETURN connectThrough(VirtualConn* conn, const char* apiName,
                         const std::function<bool()>& configure,
                         const RealConnect& connect) {
  try {
    conn->resetForConnect();
    conn->codeSet = localeCodeSet();
    conn->realDriverWide = -1;
    if (!configure() || !mayConnect(conn)) return SQL_ERROR;
  } catch (const std::bad_alloc&) {
    conn->setError("HY001", "malloc error");
    return SQL_ERROR;
  }
  NestedConnect nested;
  SQLRETURN rc = connect(conn);
  if (conn->isReportedCallError(rc)) conn->reportError(apiName);
  return warnAboutConfig(conn, rc);
}

// The buffer for the completed string that the real connect returns, in
// characters; a longer one is read as far as it holds. Not the largest a
// SQLSMALLINT can count: psqlODBC's Unicode connect then fails to allocate
// its own buffer for the answer (HY001), and applications such as pyodbc
// fall back to the ANSI connect.
constexpr SQLSMALLINT kCompletedSize = 8192;

// Whether the rewritten connection string, `length` characters long, can be
// passed on whole; false with an own diagnostic when not. A cut string could
// name another data source than the one configured, so it is never cut.
bool fitsPassOn(VirtualConn* conn, size_t length) {
  if (fitsLengthArgument<SQLSMALLINT>(length)) return true;
  conn->setError("08001", "The connection string for data source \"" + conn->url +
                              "\" would be " + std::to_string(length) +
                              " characters long, more than the " +
                              std::to_string(std::numeric_limits<SQLSMALLINT>::max()) +
                              " a connection string can hold: shorten its attributes");
  return false;
}

// The application's data source name and, after a successful connect, the
// completed string: its own attributes, then the real data source's without
// its "DSN". Memory running out costs the returned string only.
std::string returnedString(VirtualConn* conn, const std::string& completed) {
  try {
    conn->parseConnectionString(completed, true);
    return conn->buildConnectionString(true);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

// Where the returned string was cut, ODBC asks for SQL_SUCCESS_WITH_INFO and
// 01004. A connect that came back with information of the real driver keeps
// its records; the application still sees the full length.
SQLRETURN markCut(VirtualConn* conn, SQLRETURN rc, bool cut) {
  if (!cut || rc != SQL_SUCCESS) return rc;
  conn->setError("01004", "String data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

// The completed string in `buffer`, whose length `length` the real Driver
// Manager set: never past the buffer or its NUL.
template <typename Char>
std::basic_string<Char> completedText(const std::vector<Char>& buffer, SQLSMALLINT length) {
  size_t n = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), buffer.size() - 1);
  size_t end = 0;
  while (end < n && buffer[end] != 0) ++end;
  return std::basic_string<Char>(buffer.data(), end);
}

bool badLength(SQLSMALLINT length) { return length < 0 && length != SQL_NTS; }

// The "url" value is read back at most this long, in bytes and so in UTF-16
// units too: SQLConnect and SQLConnectW pass its length on as it is.
static_assert(fitsLengthArgument<SQLSMALLINT>(kMaxValueLength));

// The data source name of SQLConnect and SQLConnectW: false, with the
// connection's own diagnostic, when it is null or its length is invalid.
bool validServerName(VirtualConn* conn, const void* serverName, SQLSMALLINT length) {
  if (serverName == nullptr) {
    conn->setError("HY009", "Invalid use of null pointer");
    return false;
  }
  if (badLength(length)) {
    conn->setError("HY090", "Invalid string or buffer length");
    return false;
  }
  return true;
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
  if (!validServerName(conn, serverName, serverNameLength)) return SQL_ERROR;
  auto connect = realFunction(SQLConnect);
  if (connect == nullptr) return missingFunction(conn);
  const char* name = reinterpret_cast<const char*>(serverName);
  return connectThrough(
      conn, "SQLConnect",
      [&] {
        conn->setDataSource(serverNameLength == SQL_NTS
                                ? std::string(name)
                                : std::string(name, static_cast<size_t>(serverNameLength)));
        return true;
      },
      [&](VirtualConn* c) {
        return connect(c->realHandle,
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(c->url.c_str())),
                       static_cast<SQLSMALLINT>(c->url.size()), userName, userNameLength,
                       authentication, authenticationLength);
      });
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* serverName,
                                              SQLSMALLINT serverNameLength,
                                              SQLWCHAR* userName, SQLSMALLINT userNameLength,
                                              SQLWCHAR* authentication,
                                              SQLSMALLINT authenticationLength) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  if (!validServerName(conn, serverName, serverNameLength)) return SQL_ERROR;
  auto connect = realFunction(SQLConnectW);
  if (connect == nullptr) return missingFunction(conn);
  WideString url;
  return connectThrough(
      conn, "SQLConnectW",
      [&] {
        std::string name;
        wideToUtf8(serverName, serverNameLength, name);
        conn->setDataSource(name);
        url = utf8ToWide(conn->url);
        return true;
      },
      [&](VirtualConn* c) {
        return connect(c->realHandle, url.data(), static_cast<SQLSMALLINT>(url.size()),
                       userName, userNameLength, authentication, authenticationLength);
      });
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
  if (badLength(inLength) || outBufferLength < 0) {
    conn->setError("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  auto driverConnect = realFunction(SQLDriverConnect);
  if (driverConnect == nullptr) return missingFunction(conn);
  const char* in = reinterpret_cast<const char*>(inString);
  std::string passOn;
  std::string completed;
  SQLRETURN rc = connectThrough(
      conn, "SQLDriverConnect",
      [&] {
        conn->parseConnectionString(
            inLength == SQL_NTS ? std::string(in) : std::string(in, static_cast<size_t>(inLength)),
            false);
        conn->loadConfig();
        passOn = conn->buildConnectionString(false);
        return fitsPassOn(conn, passOn.size());
      },
      [&](VirtualConn* c) {
        std::vector<SQLCHAR> buffer(kCompletedSize, 0);
        SQLSMALLINT length = 0;
        SQLRETURN result = driverConnect(
            c->realHandle, window, reinterpret_cast<SQLCHAR*>(passOn.data()),
            static_cast<SQLSMALLINT>(passOn.size()), buffer.data(),
            kCompletedSize, &length, completion);
        if (succeeded(result)) {
          std::basic_string<SQLCHAR> text = completedText(buffer, length);
          completed.assign(text.begin(), text.end());
        }
        return result;
      });
  if (!succeeded(rc)) return rc;
  const std::string returned = returnedString(conn, completed);
  const SQLRETURN written = writeText<SQLSMALLINT>(returned, outString, outBufferLength, outLength);
  return markCut(conn, rc, outString != nullptr && written == SQL_SUCCESS_WITH_INFO);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND window,
                                                    SQLWCHAR* inString,
                                                    SQLSMALLINT inLength,
                                                    SQLWCHAR* outString,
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
  if (badLength(inLength) || outBufferLength < 0) {
    conn->setError("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  auto driverConnect = realFunction(SQLDriverConnectW);
  if (driverConnect == nullptr) return missingFunction(conn);
  WideString passOn;
  std::string completed;
  SQLRETURN rc = connectThrough(
      conn, "SQLDriverConnectW",
      [&] {
        std::string in;
        if (!wideToUtf8(inString, inLength, in)) {
          conn->setError("HY000", "The connection string is not well-formed UTF-16");
          return false;
        }
        conn->parseConnectionString(in, false);
        conn->loadConfig();
        passOn = utf8ToWide(conn->buildConnectionString(false));
        return fitsPassOn(conn, passOn.size());
      },
      [&](VirtualConn* c) {
        std::vector<SQLWCHAR> buffer(kCompletedSize, 0);
        SQLSMALLINT length = 0;
        SQLRETURN result = driverConnect(c->realHandle, window, passOn.data(),
                                         static_cast<SQLSMALLINT>(passOn.size()),
                                         buffer.data(),
                                         kCompletedSize,
                                         &length, completion);
        if (succeeded(result)) wideToUtf8(completedText(buffer, length).c_str(), SQL_NTS, completed);
        return result;
      });
  if (!succeeded(rc)) return rc;
  SQLRETURN written;
  try {
    written = writeWideText<SQLSMALLINT>(utf8ToWide(returnedString(conn, completed)),
                                         outString, outBufferLength, outLength);
  } catch (const std::bad_alloc&) {
    written = writeWideText<SQLSMALLINT>(WideString(), outString, outBufferLength, outLength);
  }
  return markCut(conn, rc, outString != nullptr && written == SQL_SUCCESS_WITH_INFO);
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
