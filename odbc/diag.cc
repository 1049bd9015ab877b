// Diagnostics and what the driver says about itself. An own diagnostic of a
// handle is its one and only record and hides the real Driver Manager's;
// reading diagnostics never changes them.
#include <new>

#include "odbc/forwarding.h"
#include "odbc/text_output.h"

namespace {

// Writes the own diagnostic as a record: SQLSTATE, native error, message.
SQLRETURN writeOwnRecord(const VirtualHandle::OwnError& own, SQLCHAR* sqlState,
                         SQLINTEGER* nativeError, SQLCHAR* message,
                         SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  if (sqlState != nullptr) {
    memcpy(sqlState, own.sqlState, 5);
    sqlState[5] = '\0';
  }
  if (nativeError != nullptr) *nativeError = kOwnNativeError;
  return writeText(own.message, message, bufferLength, textLength);
}

// The same for the Unicode functions: the message as UTF-16, its lengths in
// characters.
SQLRETURN writeOwnRecordW(const VirtualHandle::OwnError& own, SQLWCHAR* sqlState,
                          SQLINTEGER* nativeError, SQLWCHAR* message,
                          SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  if (sqlState != nullptr) {
    for (int k = 0; k < 5; ++k) sqlState[k] = static_cast<unsigned char>(own.sqlState[k]);
    sqlState[5] = 0;
  }
  if (nativeError != nullptr) *nativeError = kOwnNativeError;
  return writeWideText(utf8ToWide(own.message), message, bufferLength, textLength);
}

// The handle's own diagnostic, copied; with `markReturned` as SQLError reads
// it. A copy that cannot be made reads as none.
VirtualHandle::OwnError ownErrorOf(VirtualHandle* handle, bool markReturned = false) {
  try {
    return handle->readOwnError(markReturned);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

SQLHANDLE realOf(SQLHANDLE wrapper) {
  return wrapper != SQL_NULL_HANDLE ? static_cast<VirtualHandle*>(wrapper)->realHandle
                                    : SQL_NULL_HANDLE;
}

// The ODBC function ids that the driver offers: those of its exports.
constexpr bool isOffered(int id) {
  return (id >= 1 && id <= 24) || (id >= 40 && id <= 54) || id == 56 ||
         (id >= 58 && id <= 70) || id == 72 || (id >= 1001 && id <= 1012) ||
         id == 1014 || (id >= 1016 && id <= 1021);
}

// The offered ids in the layout of SQL_API_ODBC3_ALL_FUNCTIONS (the bit of
// id n is bit n % 16 of element n / 16), built at compile time so that an
// answer is filtered by one AND per element. Bit 0 is set: the filter leaves
// it as the real Driver Manager answered.
struct OfferedFunctions {
  static constexpr int kIds = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16;
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];

  constexpr OfferedFunctions() : bits() {
    bits[0] = 1;
    for (int id = 1; id < kIds; ++id) {
      if (isOffered(id)) bits[id >> 4] = static_cast<SQLUSMALLINT>(bits[id >> 4] | (1u << (id & 15)));
    }
  }
  constexpr bool has(int id) const { return id < kIds && ((bits[id >> 4] >> (id & 15)) & 1u) != 0; }
};
constexpr OfferedFunctions kOffered;

// SQLError and SQLErrorW: the real Driver Manager's function of the same
// width (`real`) where the chosen handle has no own diagnostic; else the own
// record once, written by `writeOwn`.
template <typename Char, typename Real, typename WriteOwn>
SQLRETURN errorOf(Real real, SQLHENV envHandle, SQLHDBC connHandle, SQLHSTMT stmtHandle,
                  Char* sqlState, SQLINTEGER* nativeError, Char* message,
                  SQLSMALLINT bufferLength, SQLSMALLINT* textLength, const WriteOwn& writeOwn) {
  SQLHANDLE chosen = stmtHandle != SQL_NULL_HSTMT ? stmtHandle
                     : connHandle != SQL_NULL_HDBC ? connHandle
                                                   : envHandle;
  if (chosen == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  VirtualHandle* handle = static_cast<VirtualHandle*>(chosen);
  const VirtualHandle::OwnError own = ownErrorOf(handle, true);
  if (!own.present) {
    if (handle->realHandle == SQL_NULL_HANDLE || real == nullptr) return SQL_NO_DATA;
    return real(realOf(envHandle), realOf(connHandle), realOf(stmtHandle), sqlState,
                nativeError, message, bufferLength, textLength);
  }
  if (own.returned) return SQL_NO_DATA;
  return writeOwn(own);
}

// SQLGetDiagRec and SQLGetDiagRecW: forwarded to `real` where the handle has
// no own diagnostic; else the own record, written by `writeOwn`.
template <typename Char, typename Real, typename WriteOwn>
SQLRETURN getDiagRec(Real real, SQLSMALLINT handleType, SQLHANDLE h, SQLSMALLINT record,
                     Char* sqlState, SQLINTEGER* nativeError, Char* message,
                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength, const WriteOwn& writeOwn) {
  if (handleType == SQL_HANDLE_DESC) {
    return real != nullptr ? real(handleType, h, record, sqlState, nativeError, message,
                                  bufferLength, textLength)
                           : SQL_NO_DATA;
  }
  if (h == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  VirtualHandle* handle = static_cast<VirtualHandle*>(h);
  const VirtualHandle::OwnError own = ownErrorOf(handle);
  if (!own.present) {
    // An environment without connections has no real environment, and so no
    // real records.
    if (handle->realHandle == SQL_NULL_HANDLE || real == nullptr) return SQL_NO_DATA;
    return real(handleType, handle->realHandle, record, sqlState, nativeError, message,
                bufferLength, textLength);
  }
  if (record > 1) return SQL_NO_DATA;
  return writeOwn(own);
}

// SQLGetDiagField and SQLGetDiagFieldW: forwarded to `real` (the real Driver
// Manager's function of the same width) where the handle has no own
// diagnostic; else the own record's fields, its texts (message and SQLSTATE)
// written by `writeOwnText`.
template <typename Real, typename WriteText>
SQLRETURN getDiagField(Real real, SQLSMALLINT handleType, SQLHANDLE h, SQLSMALLINT record,
                       SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength, const WriteText& writeOwnText) {
  if (handleType == SQL_HANDLE_DESC) {
    return real != nullptr ? real(handleType, h, record, identifier, info, bufferLength, stringLength)
                           : SQL_NO_DATA;
  }
  if (h == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  VirtualHandle* handle = static_cast<VirtualHandle*>(h);
  const VirtualHandle::OwnError own = ownErrorOf(handle);
  if (!own.present) {
    if (handle->realHandle == SQL_NULL_HANDLE || real == nullptr) {
      // No real handle, no records: the header fields say so.
      if (record == 0 && identifier == SQL_DIAG_NUMBER) {
        if (info != nullptr) *static_cast<SQLINTEGER*>(info) = 0;
        return SQL_SUCCESS;
      }
      return SQL_NO_DATA;
    }
    return real(handleType, handle->realHandle, record, identifier, info, bufferLength, stringLength);
  }
  if (identifier == SQL_DIAG_NUMBER) {
    if (info != nullptr) *static_cast<SQLINTEGER*>(info) = 1;
    if (stringLength != nullptr) *stringLength = sizeof(SQLINTEGER);
    return SQL_SUCCESS;
  }
  if (record > 1) return SQL_NO_DATA;
  if (record == 1 && identifier == SQL_DIAG_MESSAGE_TEXT) return writeOwnText(own.message);
  if (record == 1 && identifier == SQL_DIAG_SQLSTATE) return writeOwnText(std::string(own.sqlState, 5));
  return SQL_ERROR;
}

}  // namespace

KESTRUNE_EXPORT SQLRETURN SQL_API SQLError(SQLHENV envHandle, SQLHDBC connHandle,
                                           SQLHSTMT stmtHandle, SQLCHAR* sqlState,
                                           SQLINTEGER* nativeError, SQLCHAR* message,
                                           SQLSMALLINT bufferLength,
                                           SQLSMALLINT* textLength) {
  return errorOf(realFunction(SQLError), envHandle, connHandle, stmtHandle, sqlState,
                 nativeError, message, bufferLength, textLength,
                 [&](const VirtualHandle::OwnError& own) {
                   return writeOwnRecord(own, sqlState, nativeError, message, bufferLength,
                                         textLength);
                 });
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE h,
                                                SQLSMALLINT record, SQLCHAR* sqlState,
                                                SQLINTEGER* nativeError,
                                                SQLCHAR* message,
                                                SQLSMALLINT bufferLength,
                                                SQLSMALLINT* textLength) {
  return getDiagRec(realFunction(SQLGetDiagRec), handleType, h, record, sqlState, nativeError,
                    message, bufferLength, textLength,
                    [&](const VirtualHandle::OwnError& own) {
                      return writeOwnRecord(own, sqlState, nativeError, message, bufferLength,
                                            textLength);
                    });
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE h,
                                                  SQLSMALLINT record,
                                                  SQLSMALLINT identifier,
                                                  SQLPOINTER info,
                                                  SQLSMALLINT bufferLength,
                                                  SQLSMALLINT* stringLength) {
  return getDiagField(realFunction(SQLGetDiagField), handleType, h, record, identifier, info,
                      bufferLength, stringLength, [&](const std::string& text) {
                        return writeText(text, static_cast<SQLCHAR*>(info), bufferLength,
                                         stringLength);
                      });
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT infoType,
                                             SQLPOINTER value, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  if (infoType == SQL_DRIVER_ODBC_VER) {
    conn->clearError();
    // The application's Driver Manager treats the driver as an ODBC 3.0
    // driver, whatever the real data source's driver is.
    static const std::string kVersion = "03.00";
    return writeText(kVersion, static_cast<SQLCHAR*>(value), bufferLength,
                     stringLength);
  }
  return forwardOn<&DriverManager::SQLGetInfo>(conn, "SQLGetInfo", infoType, value,
                                               bufferLength, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT functionId,
                                                  SQLUSMALLINT* supported) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  conn->clearError();
  if (supported == nullptr) {
    conn->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  auto getFunctions = realFunction(SQLGetFunctions);
  if (getFunctions == nullptr) return missingFunction(conn);
  SQLRETURN rc = getFunctions(conn->realHandle, functionId, supported);
  if (rc == SQL_SUCCESS) {
    if (functionId == SQL_API_ALL_FUNCTIONS) {
      for (int id = 1; id < 100; ++id) {
        if (!kOffered.has(id)) supported[id] = SQL_FALSE;
      }
    } else if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
      for (int k = 0; k < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++k) {
        supported[k] = static_cast<SQLUSMALLINT>(supported[k] & kOffered.bits[k]);
      }
    } else if (*supported == SQL_TRUE && !kOffered.has(functionId)) {
      *supported = SQL_FALSE;
    }
  }
  if (conn->isReportedCallError(rc)) conn->reportError("SQLGetFunctions");
  return rc;
}

// --- the Unicode forms: the same answers, with text as UTF-16 ---

namespace {

// An own diagnostic's message cannot be converted for want of memory: the
// answer of a record that is not there.
template <typename Write>
SQLRETURN answerWide(Write write) {
  try {
    return write();
  } catch (const std::bad_alloc&) {
    return SQL_ERROR;
  }
}

}  // namespace

KESTRUNE_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV envHandle, SQLHDBC connHandle,
                                            SQLHSTMT stmtHandle, SQLWCHAR* sqlState,
                                            SQLINTEGER* nativeError, SQLWCHAR* message,
                                            SQLSMALLINT bufferLength,
                                            SQLSMALLINT* textLength) {
  return errorOf(realFunction(SQLErrorW), envHandle, connHandle, stmtHandle, sqlState,
                 nativeError, message, bufferLength, textLength,
                 [&](const VirtualHandle::OwnError& own) {
                   return answerWide([&] {
                     return writeOwnRecordW(own, sqlState, nativeError, message, bufferLength,
                                            textLength);
                   });
                 });
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE h,
                                                 SQLSMALLINT record, SQLWCHAR* sqlState,
                                                 SQLINTEGER* nativeError,
                                                 SQLWCHAR* message,
                                                 SQLSMALLINT bufferLength,
                                                 SQLSMALLINT* textLength) {
  return getDiagRec(realFunction(SQLGetDiagRecW), handleType, h, record, sqlState, nativeError,
                    message, bufferLength, textLength,
                    [&](const VirtualHandle::OwnError& own) {
                      return answerWide([&] {
                        return writeOwnRecordW(own, sqlState, nativeError, message,
                                               bufferLength, textLength);
                      });
                    });
}

// Text fields of SQLGetDiagFieldW are counted in bytes, as for every buffer
// that is a SQLPOINTER.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE h,
                                                   SQLSMALLINT record,
                                                   SQLSMALLINT identifier,
                                                   SQLPOINTER info,
                                                   SQLSMALLINT bufferLength,
                                                   SQLSMALLINT* stringLength) {
  return getDiagField(realFunction(SQLGetDiagFieldW), handleType, h, record, identifier, info,
                      bufferLength, stringLength, [&](const std::string& text) {
                        return answerWide([&] {
                          return writeWideText(utf8ToWide(text), static_cast<SQLWCHAR*>(info),
                                               bufferLength, stringLength, true);
                        });
                      });
}

// As SQLGetInfo; the version text is UTF-16, its lengths in bytes.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT infoType,
                                              SQLPOINTER value, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength) {
  if (h == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
  VirtualConn* conn = static_cast<VirtualConn*>(h);
  if (infoType == SQL_DRIVER_ODBC_VER) {
    conn->clearError();
    static const WideString kVersion = {'0', '3', '.', '0', '0'};
    return writeWideText(kVersion, static_cast<SQLWCHAR*>(value), bufferLength,
                         stringLength, true);
  }
  return forwardOn<&DriverManager::SQLGetInfoW>(conn, "SQLGetInfoW", infoType, value,
                                                bufferLength, stringLength);
}
