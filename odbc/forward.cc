// The exported ODBC functions that pass straight through to the real Driver
// Manager, and the few that bend the pass-through.
#include <string>
#include <type_traits>

#include "odbc/forwarding.h"

// --- statement calls ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT column,
                                             SQLSMALLINT type, SQLPOINTER value,
                                             SQLLEN bufferLength, SQLLEN* indicator) {
  // The buffer and indicator pointers go on as the application gave them. In ODBC the driver
  // writes into a bound column at each later fetch, so both stay in use after this call returns.
  return FORWARD_STMT(SQLBindCol, h, column, type, value, bufferLength, indicator);
}

// SQLBindParam takes neither an input/output type nor a buffer length. It goes on under its own
// name, with its seven values in the order given.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLBindParam(SQLHSTMT h, SQLUSMALLINT number,
                                               SQLSMALLINT valueType,
                                               SQLSMALLINT parameterType,
                                               SQLULEN columnSize, SQLSMALLINT digits,
                                               SQLPOINTER value, SQLLEN* indicator) {
  return FORWARD_STMT(SQLBindParam, h, number, valueType, parameterType,
                      columnSize, digits, value, indicator);
}

// BufferLength -1 (SQL_SETPARAM_VALUE_MAX) is the ODBC 2 SQLSetParam's way of
// binding, which the real Driver Manager takes as SQLBindParam.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLBindParameter(
    SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT inputOutputType,
    SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
    SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  // Any other bufferLength takes the plain path below. This branch drops inputOutputType and
  // bufferLength and calls the real SQLBindParam with the remaining six values in the same order.
  if (bufferLength == SQL_SETPARAM_VALUE_MAX) {
    // The handle is checked before the cast, since a null handle has no wrapper that could carry a
    // diagnostic.
    if (h == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
    VirtualStmt* stmt = static_cast<VirtualStmt*>(h);
    // The lock is held across the real call, as in checkedExecution and SQLExecute. SQLCancel on
    // another thread reads a held lock as a busy statement.
    std::lock_guard<std::mutex> guard(stmt->callLock);
    // The name given for reporting stays "SQLBindParameter", the function the application called,
    // even though the real function called is SQLBindParam.
    return forwardOn<&DriverManager::SQLBindParam>(
        stmt, "SQLBindParameter", number, valueType, parameterType, columnSize,
        digits, value, indicator);
  }
  // Every argument, bufferLength included, goes on unchanged.
  return FORWARD_STMT(SQLBindParameter, h, number, inputOutputType, valueType,
                      parameterType, columnSize, digits, value, bufferLength,
                      indicator);
}

// The operation code is passed on as given. It works on the rows the application bound with
// SQLBindCol.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT h, SQLSMALLINT operation) {
  return FORWARD_STMT(SQLBulkOperations, h, operation);
}

// SQLCancel is the one call that may come in on a second thread while the
// statement is busy on another. The busy call holds the statement's call
// lock; then the cancel goes to the real driver at once, and leaves the own
// diagnostic and the report to the busy call, which owns them. An idle
// statement is cancelled like any other call.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  // A null handle is answered before any wrapper state is touched.
  if (h == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  VirtualStmt* stmt = static_cast<VirtualStmt*>(h);
  // try_to_lock never waits. A free lock means no call is running on the statement, and this
  // thread now holds it for the cancel. A held lock means another call is running and must not be
  // waited for, since it may not end until it is cancelled.
  std::unique_lock<std::mutex> guard(stmt->callLock, std::try_to_lock);
  // On an idle statement the cancel goes through forwardOn under the lock, with the same
  // diagnostics and reporting as any forwarded call.
  if (guard.owns_lock()) return forwardOn<&DriverManager::SQLCancel>(stmt, "SQLCancel");
  // On a busy statement the real SQLCancel is looked up and called without the lock. No clearError
  // or setError runs, so the busy call's diagnostics stay as they are.
  auto cancel = realFunction(SQLCancel);
  // Without the real function only the return code is given, because a diagnostic set here would
  // land in state the busy call owns.
  if (cancel == nullptr) return SQL_ERROR;
  // The real handle is read without the lock. The return code goes back as the real driver gave
  // it, with no report.
  return cancel(stmt->realHandle);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  return FORWARD_STMT(SQLCloseCursor, h);
}

// In ODBC, character attributes come back in text and numeric ones in number. Both pointers and
// bufferLength go on unchanged.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT column,
                                                  SQLUSMALLINT field,
                                                  SQLPOINTER text, SQLSMALLINT bufferLength,
                                                  SQLSMALLINT* textLength,
                                                  SQLLEN* number) {
  return FORWARD_STMT(SQLColAttribute, h, column, field, text, bufferLength,
                      textLength, number);
}

// The ODBC 2 form goes on under its own name; nothing here maps it to SQLColAttribute.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT h, SQLUSMALLINT column,
                                                   SQLUSMALLINT field,
                                                   SQLPOINTER text,
                                                   SQLSMALLINT bufferLength,
                                                   SQLSMALLINT* textLength,
                                                   SQLLEN* number) {
  return FORWARD_STMT(SQLColAttributes, h, column, field, text, bufferLength,
                      textLength, number);
}

// The catalog, schema, table and column names go on with their lengths unchanged. Any pattern
// matching on them is done by the real driver.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(
    SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
    SQLCHAR* column, SQLSMALLINT columnLength) {
  return FORWARD_STMT(SQLColumnPrivileges, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength, column, columnLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR* catalog,
                                             SQLSMALLINT catalogLength, SQLCHAR* schema,
                                             SQLSMALLINT schemaLength, SQLCHAR* table,
                                             SQLSMALLINT tableLength, SQLCHAR* column,
                                             SQLSMALLINT columnLength) {
  return FORWARD_STMT(SQLColumns, h, catalog, catalogLength, schema, schemaLength,
                      table, tableLength, column, columnLength);
}

// In ODBC, name is filled only up to bufferLength, while nameLength gets the full length even when
// name is cut short.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column,
                                                 SQLCHAR* name, SQLSMALLINT bufferLength,
                                                 SQLSMALLINT* nameLength,
                                                 SQLSMALLINT* dataType,
                                                 SQLULEN* columnSize,
                                                 SQLSMALLINT* digits,
                                                 SQLSMALLINT* nullable) {
  return FORWARD_STMT(SQLDescribeCol, h, column, name, bufferLength, nameLength,
                      dataType, columnSize, digits, nullable);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number,
                                                   SQLSMALLINT* dataType,
                                                   SQLULEN* size, SQLSMALLINT* digits,
                                                   SQLSMALLINT* nullable) {
  return FORWARD_STMT(SQLDescribeParam, h, number, dataType, size, digits, nullable);
}

// The ODBC 2 block fetch goes on under its own name. rowCount and rowStatus are written by the
// real driver.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT fetchType,
                                                   SQLLEN row, SQLULEN* rowCount,
                                                   SQLUSMALLINT* rowStatus) {
  return FORWARD_STMT(SQLExtendedFetch, h, fetchType, row, rowCount, rowStatus);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) { return FORWARD_STMT(SQLFetch, h); }

// In ODBC, offset counts rows for SQL_FETCH_ABSOLUTE and SQL_FETCH_RELATIVE and is ignored for
// SQL_FETCH_NEXT. It goes on unchanged either way.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation,
                                                 SQLLEN offset) {
  return FORWARD_STMT(SQLFetchScroll, h, orientation, offset);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLForeignKeys(
    SQLHSTMT h, SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
    SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
    SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
    SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
  // The primary-key and foreign-key triples go on in the application's order, each with its own
  // length.
  return FORWARD_STMT(SQLForeignKeys, h, pkCatalog, pkCatalogLength, pkSchema,
                      pkSchemaLength, pkTable, pkTableLength, fkCatalog,
                      fkCatalogLength, fkSchema, fkSchemaLength, fkTable,
                      fkTableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT h, SQLCHAR* name,
                                                   SQLSMALLINT bufferLength,
                                                   SQLSMALLINT* nameLength) {
  return FORWARD_STMT(SQLGetCursorName, h, name, bufferLength, nameLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column,
                                             SQLSMALLINT type, SQLPOINTER value,
                                             SQLLEN bufferLength, SQLLEN* indicator) {
  // ODBC lets SQLGetData be called again on the same column to get the next piece of long data.
  // Each such call is forwarded on its own.
  return FORWARD_STMT(SQLGetData, h, column, type, value, bufferLength, indicator);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attribute,
                                                 SQLPOINTER value,
                                                 SQLINTEGER bufferLength,
                                                 SQLINTEGER* stringLength) {
  return FORWARD_STMT(SQLGetStmtAttr, h, attribute, value, bufferLength, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT h, SQLUSMALLINT option,
                                                   SQLPOINTER value) {
  // This is an ODBC 2 option call, forwarded under its own name like the other ODBC 2 forms in
  // this file.
  return FORWARD_STMT(SQLGetStmtOption, h, option, value);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT dataType) {
  return FORWARD_STMT(SQLGetTypeInfo, h, dataType);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  return FORWARD_STMT(SQLMoreResults, h);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  return FORWARD_STMT(SQLNumParams, h, count);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  return FORWARD_STMT(SQLNumResultCols, h, count);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* value) {
  // SQLParamData continues a data-at-execution sequence after an execution returned SQL_NEED_DATA.
  // For SQLExecDirect and SQLPrepare, that text already passed checkedExecution before the real
  // driver saw it.
  return FORWARD_STMT(SQLParamData, h, value);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT h, SQLULEN rows,
                                                  SQLULEN* row) {
  // This is the ODBC 2 way of setting a parameter array size, forwarded under its own name.
  return FORWARD_STMT(SQLParamOptions, h, rows, row);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR* catalog,
                                                 SQLSMALLINT catalogLength,
                                                 SQLCHAR* schema,
                                                 SQLSMALLINT schemaLength,
                                                 SQLCHAR* table, SQLSMALLINT tableLength) {
  return FORWARD_STMT(SQLPrimaryKeys, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLProcedureColumns(
    SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
    SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength,
    SQLCHAR* column, SQLSMALLINT columnLength) {
  return FORWARD_STMT(SQLProcedureColumns, h, catalog, catalogLength, schema,
                      schemaLength, procedure, procedureLength, column, columnLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT h, SQLCHAR* catalog,
                                                SQLSMALLINT catalogLength,
                                                SQLCHAR* schema, SQLSMALLINT schemaLength,
                                                SQLCHAR* procedure,
                                                SQLSMALLINT procedureLength) {
  return FORWARD_STMT(SQLProcedures, h, catalog, catalogLength, schema,
                      schemaLength, procedure, procedureLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data,
                                             SQLLEN indicator) {
  // Each piece of a data-at-execution parameter goes on as it comes. In ODBC, indicator is a byte
  // count, SQL_NTS or SQL_NULL_DATA.
  return FORWARD_STMT(SQLPutData, h, data, indicator);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  return FORWARD_STMT(SQLRowCount, h, count);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT h, SQLCHAR* name,
                                                   SQLSMALLINT nameLength) {
  // The cursor name is not put through the statement check here.
  return FORWARD_STMT(SQLSetCursorName, h, name, nameLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT h, SQLUSMALLINT number,
                                              SQLSMALLINT valueType,
                                              SQLSMALLINT parameterType,
                                              SQLULEN columnSize, SQLSMALLINT digits,
                                              SQLPOINTER value, SQLLEN* indicator) {
  // Unlike SQLBindParameter with SQL_SETPARAM_VALUE_MAX, this call goes on under the name
  // SQLSetParam rather than as the real SQLBindParam.
  return FORWARD_STMT(SQLSetParam, h, number, valueType, parameterType,
                      columnSize, digits, value, indicator);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW row,
                                            SQLUSMALLINT operation, SQLUSMALLINT lock) {
  // In ODBC, a row of 0 applies the operation to every row of the rowset. The value goes on
  // unchanged.
  return FORWARD_STMT(SQLSetPos, h, row, operation, lock);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT h,
                                                      SQLUSMALLINT concurrency,
                                                      SQLLEN keyset,
                                                      SQLUSMALLINT rowset) {
  // These are ODBC 2 scroll options, forwarded under their own name.
  return FORWARD_STMT(SQLSetScrollOptions, h, concurrency, keyset, rowset);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attribute,
                                                 SQLPOINTER value,
                                                 SQLINTEGER stringLength) {
  // In ODBC, value is an integer or a pointer depending on attribute, and stringLength says which.
  // Both go on unchanged.
  return FORWARD_STMT(SQLSetStmtAttr, h, attribute, value, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT h, SQLUSMALLINT option,
                                                   SQLULEN value) {
  // This is the ODBC 2 setter, forwarded under its own name.
  return FORWARD_STMT(SQLSetStmtOption, h, option, value);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSpecialColumns(
    SQLHSTMT h, SQLUSMALLINT identifierType, SQLCHAR* catalog,
    SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
    SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
    SQLUSMALLINT nullable) {
  // identifierType chooses between row-identifying columns and row-version columns in ODBC; it
  // goes on unchanged with scope and nullable.
  return FORWARD_STMT(SQLSpecialColumns, h, identifierType, catalog, catalogLength,
                      schema, schemaLength, table, tableLength, scope, nullable);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR* catalog,
                                                SQLSMALLINT catalogLength,
                                                SQLCHAR* schema, SQLSMALLINT schemaLength,
                                                SQLCHAR* table, SQLSMALLINT tableLength,
                                                SQLUSMALLINT unique,
                                                SQLUSMALLINT reserved) {
  // In ODBC the last argument picks SQL_QUICK or SQL_ENSURE. It goes on unchanged under the name
  // used here.
  return FORWARD_STMT(SQLStatistics, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength, unique, reserved);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT h, SQLCHAR* catalog,
                                                     SQLSMALLINT catalogLength,
                                                     SQLCHAR* schema,
                                                     SQLSMALLINT schemaLength,
                                                     SQLCHAR* table,
                                                     SQLSMALLINT tableLength) {
  return FORWARD_STMT(SQLTablePrivileges, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR* catalog,
                                            SQLSMALLINT catalogLength, SQLCHAR* schema,
                                            SQLSMALLINT schemaLength, SQLCHAR* table,
                                            SQLSMALLINT tableLength, SQLCHAR* tableType,
                                            SQLSMALLINT tableTypeLength) {
  // In ODBC, tableType is a comma-separated list of table types. It is passed on as a single
  // string with its length.
  return FORWARD_STMT(SQLTables, h, catalog, catalogLength, schema, schemaLength,
                      table, tableLength, tableType, tableTypeLength);
}

// --- statement execution: the statement check comes first ---

namespace {

// Hands `text` to the real `function` and reports its result.
template <typename Function, typename Char>
SQLRETURN passOn(VirtualStmt* stmt, const char* apiName, Function function, Char* text,
                 SQLINTEGER textLength) {
  // When the real function is missing, missingFunction gives the answer and nothingToExecute stays
  // true, since the flag is cleared only after this check.
  if (function == nullptr) return missingFunction(stmt);
  // Whatever the real driver makes of the text, it now answers SQLExecute.
  stmt->nothingToExecute = false;
  // For wide forms sent as bytes, text and textLength are the check's bytes, not the application's
  // buffer.
  SQLRETURN rc = function(stmt->realHandle, text, textLength);
  // isReportedExecError decides which return codes are reported. The report names apiName, such as
  // "SQLExecDirectW", even when the bytes went to the ANSI function.
  if (stmt->isReportedExecError(rc)) stmt->reportError(apiName);
  // The return code goes back unchanged whether or not it was reported.
  return rc;
}

// SQLExecDirect and SQLPrepare: the text must pass the statement check before
// the real data source sees it. A refused text gets SQL_ERROR and the own
// diagnostic the check set; the real Driver Manager is not called.
// `Char` is SQLCHAR for the ANSI forms and SQLWCHAR for the Unicode ones,
// whose text goes on to the real W function as the application gave it when
// the real driver takes UTF-16, and otherwise, as the bytes the check read,
// to the real ANSI function `BytesFunction`, which the Driver Manager passes
// on to such a driver unchanged.
// Every answer here that does not reach the real driver leaves the handle with
// nothing to execute (see VirtualStmt::nothingToExecute).
template <auto Function, auto BytesFunction, typename Char>
SQLRETURN checkedExecution(SQLHSTMT h, const char* apiName, Char* text,
                           SQLINTEGER textLength) {
  // A null handle gets SQL_INVALID_HANDLE with no diagnostic and no flag changed, since there is
  // no wrapper to hold either.
  if (h == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  VirtualStmt* stmt = static_cast<VirtualStmt*>(h);
  // The lock is held across both the check and the real call. A SQLCancel from another thread in
  // the meantime finds it taken and goes straight to the real driver.
  std::lock_guard<std::mutex> guard(stmt->callLock);
  // Clearing first means the diagnostics left after this call are only the ones it sets or the
  // real call reports.
  stmt->clearError();
  // The flag is set before any early return and cleared only in passOn, once the real function is
  // in hand. For example, a null text returns HY009 with the flag true, so a following SQLExecute
  // answers HY010 instead of running the earlier statement.
  stmt->nothingToExecute = true;
  if (text == nullptr) {
    stmt->setError("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  // Only SQL_NTS may be negative. A length of -5 gets HY090, while 0 is not refused here and goes
  // on to the check.
  if (textLength < 0 && textLength != SQL_NTS) {
    stmt->setError("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // On refusal, checkStatement has already set the diagnostic; this function adds none and only
  // returns SQL_ERROR.
  if (!stmt->checkStatement(text, textLength)) {
    // Its own alert named the refused text; no later report on this handle
    // may name it as the statement the real driver ran.
    stmt->lastStatement.clear();
    return SQL_ERROR;
  }
  // This check comes after the text checks, so a refused text is answered the same way whether or
  // not the real Driver Manager is loaded.
  if (driverManager == nullptr) return missingFunction(stmt);
  // This branch is compiled only into the SQLWCHAR forms. The ANSI forms never take the bytes
  // path, which is why they name the same function twice.
  if constexpr (std::is_same_v<Char, SQLWCHAR>) {
    // Any realDriverWide other than 1 sends the bytes; only 1 sends the application's UTF-16.
    if (stmt->parentConn->realDriverWide != 1) {
      // The check refused bytes whose length a SQLINTEGER cannot hold.
      std::string& bytes = stmt->lastStatement;
      // lastStatement holds the bytes the check read, and its size becomes an explicit length
      // rather than SQL_NTS. For example, 12 bytes go with length 12 to BytesFunction, while the
      // report still names the W function.
      return passOn(stmt, apiName, driverManager->*BytesFunction,
                    reinterpret_cast<SQLCHAR*>(bytes.data()),
                    static_cast<SQLINTEGER>(bytes.size()));
    }
  }
  // This sends the application's own pointer and length, SQL_NTS included. It serves the ANSI
  // forms, and the wide forms when realDriverWide is 1.
  return passOn(stmt, apiName, driverManager->*Function, text, textLength);
}

}  // namespace

KESTRUNE_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text,
                                                SQLINTEGER textLength) {
  // In the ANSI form both template arguments are the same function; the second is never used,
  // because the bytes branch is not compiled for SQLCHAR.
  return checkedExecution<&DriverManager::SQLExecDirect, &DriverManager::SQLExecDirect>(
      h, "SQLExecDirect", text, textLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text,
                                             SQLINTEGER textLength) {
  return checkedExecution<&DriverManager::SQLPrepare, &DriverManager::SQLPrepare>(
      h, "SQLPrepare", text, textLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* text,
                                                 SQLINTEGER textLength) {
  // The ANSI SQLExecDirect is named as the bytes fallback for a real driver that does not take
  // UTF-16.
  return checkedExecution<&DriverManager::SQLExecDirectW, &DriverManager::SQLExecDirect>(
      h, "SQLExecDirectW", text, textLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* text,
                                              SQLINTEGER textLength) {
  return checkedExecution<&DriverManager::SQLPrepareW, &DriverManager::SQLPrepare>(
      h, "SQLPrepareW", text, textLength);
}

// A prepared statement went through the check in SQLPrepare. After a refused
// SQLPrepare or SQLExecDirect the real statement still holds the statement
// prepared before it; it is not run in the refused one's place.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  if (h == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  VirtualStmt* stmt = static_cast<VirtualStmt*>(h);
  // This is the same lock checkedExecution holds, so the flag read below cannot change while
  // SQLPrepare runs on another thread.
  std::lock_guard<std::mutex> guard(stmt->callLock);
  // The flag is true from the start of every checkedExecution until its text reaches the real
  // function. So a refused, malformed or unsent text from the last SQLPrepare or SQLExecDirect
  // blocks this call.
  if (stmt->nothingToExecute) {
    // Diagnostics are cleared here only on the refusal path; the forwarded path leaves them to
    // forwardOn.
    stmt->clearError();
    stmt->setError("HY010", "Function sequence error: the statement last given to SQLPrepare "
                            "or SQLExecDirect on this handle was not run, so nothing is "
                            "prepared");
    return SQL_ERROR;
  }
  // Decision::kExec is passed as forwardOn's second template argument, which the other forwardOn
  // calls in this file do not pass.
  return forwardOn<&DriverManager::SQLExecute, Decision::kExec>(stmt, "SQLExecute");
}

// --- connection calls ---

// SQLDisconnect is in connect.cc: it also settles the statements.

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attribute,
                                                    SQLPOINTER value,
                                                    SQLINTEGER bufferLength,
                                                    SQLINTEGER* stringLength) {
  return FORWARD_CONN(SQLGetConnectAttr, h, attribute, value, bufferLength,
                      stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC h, SQLUSMALLINT option,
                                                      SQLPOINTER value) {
  // This is the ODBC 2 form, forwarded under its own name.
  return FORWARD_CONN(SQLGetConnectOption, h, option, value);
}

// Translating SQL is not executing it: the text is not checked.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in,
                                               SQLINTEGER inLength, SQLCHAR* out,
                                               SQLINTEGER outMax, SQLINTEGER* outLength) {
  // out receives the driver's translation of in. Running that translation still takes SQLPrepare
  // or SQLExecDirect, where it is checked.
  return FORWARD_CONN(SQLNativeSql, h, in, inLength, out, outMax, outLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attribute,
                                                    SQLPOINTER value,
                                                    SQLINTEGER stringLength) {
  // This sets the attribute on the real connection. Connection-wide attributes such as autocommit
  // then affect every statement on it.
  return FORWARD_CONN(SQLSetConnectAttr, h, attribute, value, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC h, SQLUSMALLINT option,
                                                      SQLULEN value) {
  // This is the ODBC 2 form, forwarded under its own name.
  return FORWARD_CONN(SQLSetConnectOption, h, option, value);
}

// --- environment calls: kept on the wrapper, never sent on (see VirtualEnv) ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attribute,
                                                SQLPOINTER value, SQLINTEGER bufferLength,
                                                SQLINTEGER* stringLength) {
  // Unlike the forwarded calls, this takes no lock and does not use the real Driver Manager; the
  // wrapper's clearError and getAttribute give the whole answer.
  if (h == SQL_NULL_HENV) return SQL_INVALID_HANDLE;
  VirtualEnv* env = static_cast<VirtualEnv*>(h);
  env->clearError();
  return env->getAttribute(attribute, value, bufferLength, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attribute,
                                                SQLPOINTER value,
                                                SQLINTEGER stringLength) {
  if (h == SQL_NULL_HENV) return SQL_INVALID_HANDLE;
  VirtualEnv* env = static_cast<VirtualEnv*>(h);
  env->clearError();
  // The value is stored on the wrapper only; the real environment is not told here.
  return env->setAttribute(attribute, value, stringLength);
}

// --- transactions ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE h,
                                             SQLSMALLINT completionType) {
  // SQL_NULL_HANDLE covers every handle type, so this check comes before handleType is looked at.
  if (h == SQL_NULL_HANDLE) return SQL_INVALID_HANDLE;
  // The handle is read as the common base whatever handleType says, so handleType must match the
  // wrapper the handle really is.
  VirtualHandle* handle = static_cast<VirtualHandle*>(h);
  handle->clearError();
  // This shortcut applies only to SQL_HANDLE_ENV; a connection handle whose real handle is null
  // still goes on to the real function.
  if (handleType == SQL_HANDLE_ENV && handle->realHandle == SQL_NULL_HANDLE) {
    return SQL_SUCCESS;  // no connection, so no transaction to end
  }
  auto endTran = realFunction(SQLEndTran);
  if (endTran == nullptr) return missingFunction(handle);
  // handleType goes on unchanged, with the real handle in place of the wrapper.
  SQLRETURN rc = endTran(handleType, handle->realHandle, completionType);
  // The test here is isReportedCallError, not the isReportedExecError used after statement
  // executions.
  if (handle->isReportedCallError(rc)) handle->reportError("SQLEndTran");
  return rc;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV envHandle, SQLHDBC connHandle,
                                              SQLUSMALLINT completionType) {
  // Either handle may be null. In ODBC a non-null connection names one connection, and a null one
  // means every connection of the environment.
  VirtualEnv* env = static_cast<VirtualEnv*>(envHandle);
  VirtualConn* conn = static_cast<VirtualConn*>(connHandle);
  // Both clears run before any early return.
  if (env != nullptr) env->clearError();
  if (conn != nullptr) conn->clearError();
  // This is the same shortcut as in SQLEndTran: it applies only when no connection is named and
  // the environment has no real handle.
  if (conn == nullptr && env != nullptr && env->realHandle == SQL_NULL_HANDLE) {
    return SQL_SUCCESS;  // no connection, so no transaction to end
  }
  auto transact = realFunction(SQLTransact);
  if (transact == nullptr) {
    // The diagnostic goes on the connection if one was given, else on the environment.
    return missingFunction(conn != nullptr ? static_cast<VirtualHandle*>(conn) : env);
  }
  // A null wrapper becomes the matching null real handle.
  SQLRETURN rc = transact(env != nullptr ? env->realHandle : SQL_NULL_HENV,
                          conn != nullptr ? conn->realHandle : SQL_NULL_HDBC,
                          completionType);
  // The report follows the same choice: the connection first, the environment only when no
  // connection was given.
  if (conn != nullptr) {
    if (conn->isReportedCallError(rc)) conn->reportError("SQLTransact");
  } else if (env != nullptr && env->isReportedCallError(rc)) {
    env->reportError("SQLTransact");
  }
  return rc;
}

// --- descriptors: real handles, straight through ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  // Descriptor handles go to the real function without a cast, lock or clearError. A missing real
  // function gives SQL_ERROR with no diagnostic, since no wrapper holds one.
  auto copyDesc = realFunction(SQLCopyDesc);
  return copyDesc != nullptr ? copyDesc(source, target) : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC h, SQLSMALLINT record,
                                                  SQLSMALLINT field, SQLPOINTER value,
                                                  SQLINTEGER bufferLength,
                                                  SQLINTEGER* stringLength) {
  // The real function is looked up at each call, and a null one gives a bare SQL_ERROR.
  auto getDescField = realFunction(SQLGetDescField);
  return getDescField != nullptr
             ? getDescField(h, record, field, value, bufferLength, stringLength)
             : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC h, SQLSMALLINT record,
                                                SQLCHAR* name, SQLSMALLINT bufferLength,
                                                SQLSMALLINT* nameLength,
                                                SQLSMALLINT* type, SQLSMALLINT* subType,
                                                SQLLEN* length, SQLSMALLINT* precision,
                                                SQLSMALLINT* scale,
                                                SQLSMALLINT* nullable) {
  // Every output pointer goes to the real function unchanged.
  auto getDescRec = realFunction(SQLGetDescRec);
  return getDescRec != nullptr
             ? getDescRec(h, record, name, bufferLength, nameLength, type, subType,
                          length, precision, scale, nullable)
             : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT record,
                                                  SQLSMALLINT field, SQLPOINTER value,
                                                  SQLINTEGER bufferLength) {
  // Same pattern as the other descriptor calls: a direct call to the real function, or a bare
  // SQL_ERROR.
  auto setDescField = realFunction(SQLSetDescField);
  return setDescField != nullptr ? setDescField(h, record, field, value, bufferLength)
                                 : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT record,
                                                SQLSMALLINT type, SQLSMALLINT subType,
                                                SQLLEN length, SQLSMALLINT precision,
                                                SQLSMALLINT scale, SQLPOINTER data,
                                                SQLLEN* stringLength,
                                                SQLLEN* indicator) {
  // All ten values go on as given. In ODBC the descriptor keeps the data, stringLength and
  // indicator pointers after this call, so they must stay valid.
  auto setDescRec = realFunction(SQLSetDescRec);
  return setDescRec != nullptr ? setDescRec(h, record, type, subType, length,
                                            precision, scale, data, stringLength,
                                            indicator)
                               : SQL_ERROR;
}
