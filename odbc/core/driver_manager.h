// The real ODBC Driver Manager, loaded by the driver itself, and the driver
// library's load and unload entry.
//
// Every call the driver makes on the real data source goes through the one
// process-wide `driverManager`: the entry point of the same name, with the
// real handle in place of the wrapper. An entry point that the loaded library
// does not export stays null and is never called: use `realFunction` and
// answer a null with the driver's own "IM001" diagnostic.
#ifndef KESTRUNE_ODBC_CORE_DRIVER_MANAGER_H_
#define KESTRUNE_ODBC_CORE_DRIVER_MANAGER_H_

#include "odbc/core/odbc_api.h"

// The Driver Manager's entry points that the driver binds, in table order:
// the 74 functions the driver exports, and SQLDataSources, bound but never
// called.
#define KESTRUNE_DM_FUNCTIONS(X)                                          \
  X(SQLAllocConnect) X(SQLAllocEnv) X(SQLAllocHandle) X(SQLAllocStmt)     \
  X(SQLBindCol) X(SQLBindParam) X(SQLBindParameter) X(SQLBulkOperations)  \
  X(SQLCancel) X(SQLCloseCursor) X(SQLColAttribute) X(SQLColAttributes)   \
  X(SQLColumns) X(SQLColumnPrivileges) X(SQLConnect) X(SQLCopyDesc)       \
  X(SQLDataSources) X(SQLDescribeCol) X(SQLDescribeParam)                 \
  X(SQLDisconnect) X(SQLDriverConnect) X(SQLEndTran) X(SQLError)          \
  X(SQLExecDirect) X(SQLExecute) X(SQLExtendedFetch) X(SQLFetch)          \
  X(SQLFetchScroll) X(SQLForeignKeys) X(SQLFreeConnect) X(SQLFreeEnv)     \
  X(SQLFreeHandle) X(SQLFreeStmt) X(SQLGetConnectAttr)                    \
  X(SQLGetConnectOption) X(SQLGetCursorName) X(SQLGetData)                \
  X(SQLGetDescField) X(SQLGetDescRec) X(SQLGetDiagField)                  \
  X(SQLGetDiagRec) X(SQLGetEnvAttr) X(SQLGetFunctions) X(SQLGetInfo)      \
  X(SQLGetStmtAttr) X(SQLGetStmtOption) X(SQLGetTypeInfo)                 \
  X(SQLMoreResults) X(SQLNativeSql) X(SQLNumParams) X(SQLNumResultCols)   \
  X(SQLParamData) X(SQLParamOptions) X(SQLPrepare) X(SQLPrimaryKeys)      \
  X(SQLProcedureColumns) X(SQLProcedures) X(SQLPutData) X(SQLRowCount)    \
  X(SQLSetConnectAttr) X(SQLSetConnectOption) X(SQLSetCursorName)         \
  X(SQLSetDescField) X(SQLSetDescRec) X(SQLSetEnvAttr) X(SQLSetParam)     \
  X(SQLSetPos) X(SQLSetScrollOptions) X(SQLSetStmtAttr)                   \
  X(SQLSetStmtOption) X(SQLSpecialColumns) X(SQLStatistics)               \
  X(SQLTablePrivileges) X(SQLTables) X(SQLTransact)

// The Unicode forms the driver binds and exports: those of the functions
// above that take or give text. A Unicode application's W call goes on as
// the same W call, so its text reaches the real driver unconverted.
#define KESTRUNE_DM_WIDE_FUNCTIONS(X)                                     \
  X(SQLColAttributeW) X(SQLColAttributesW) X(SQLColumnPrivilegesW)        \
  X(SQLColumnsW) X(SQLConnectW) X(SQLDescribeColW) X(SQLDriverConnectW)   \
  X(SQLErrorW) X(SQLExecDirectW) X(SQLForeignKeysW) X(SQLGetConnectAttrW) \
  X(SQLGetConnectOptionW) X(SQLGetCursorNameW) X(SQLGetDescFieldW)        \
  X(SQLGetDescRecW) X(SQLGetDiagFieldW) X(SQLGetDiagRecW) X(SQLGetInfoW)  \
  X(SQLGetStmtAttrW) X(SQLGetTypeInfoW) X(SQLNativeSqlW) X(SQLPrepareW)   \
  X(SQLPrimaryKeysW) X(SQLProcedureColumnsW) X(SQLProceduresW)            \
  X(SQLSetConnectAttrW) X(SQLSetConnectOptionW) X(SQLSetCursorNameW)      \
  X(SQLSetDescFieldW) X(SQLSetStmtAttrW) X(SQLSpecialColumnsW)            \
  X(SQLStatisticsW) X(SQLTablePrivilegesW) X(SQLTablesW)

// The loaded Driver Manager library and its entry points. Read-only after the
// library's load, so every thread reads it without a lock.
struct DriverManager {
  // Loads `libraryName` (RTLD_NOW) and binds every entry point of both tables;
  // a name the library lacks leaves its pointer null. When the library does
  // not load, `module` is null and nothing is bound.
  explicit DriverManager(const char* libraryName);
  // Releases the library reference taken by the constructor.
  ~DriverManager();

  DriverManager(const DriverManager&) = delete;
  DriverManager& operator=(const DriverManager&) = delete;

  void* module;
#define KESTRUNE_DM_POINTER(name) decltype(&::name) name;
  KESTRUNE_DM_FUNCTIONS(KESTRUNE_DM_POINTER)
  KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_DM_POINTER)
#undef KESTRUNE_DM_POINTER
};

// The library name of the Driver Manager that the driver binds: the one the
// application's Driver Manager already is, so loading it only adds a
// reference.
constexpr const char* kDriverManagerLibrary = "libodbc.so.2";

// Null until the library's load succeeded, and again after its unload.
extern DriverManager* driverManager;

// The driver library's own handle (a dlopen handle of this library), written
// at every load and handed back to DllMain at unload. The setup module does
// not need it: it finds the driver's file, and its own beside it, through
// modulePath().
extern HINSTANCE moduleInstance;

// Path of the driver library file, set together with moduleInstance.
const char* modulePath();

// The library's load and unload entry: reason 1 binds the Driver Manager, 0
// releases it, 2 and 3 (thread start and end) do nothing. Run by the ELF
// constructor and destructor of the library.
BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);

// Whether the driver library that the real Driver Manager loaded for the
// connected real connection `realConnection` exports SQLExecDirectW and
// SQLPrepareW. The Driver Manager hands UTF-16 statement text on unchanged
// exactly to a driver that exports the W function; for any other it converts
// the text itself, and its fallback for text it cannot convert turns
// characters into others (a quote among them). False when it cannot be told.
// Asking clears the real connection's diagnostics.
bool realDriverTakesWideStatements(SQLHDBC realConnection);

// The real entry point `name`, or null when the Driver Manager is not bound
// or lacks it.
#define realFunction(name) \
  (driverManager != nullptr ? driverManager->name : nullptr)

#endif  // KESTRUNE_ODBC_CORE_DRIVER_MANAGER_H_
