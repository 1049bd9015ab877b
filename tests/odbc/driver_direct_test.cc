// The driver's entry points called directly, as a Driver Manager calls them:
// what no application can reach through unixODBC (which checks handles and
// some buffers itself) but the driver must still answer sanely: null handles
// and buffers, its own diagnostics, what it says about itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "odbc/core/driver_manager.h"
#include "odbc/platform/locks.h"
#include "odbc/core/virtual_conn.h"
#include "odbc_fixture.h"
#include "postgres_server.h"

namespace {

// The driver's exports, bound by name like a Driver Manager binds them.
struct Driver {
  // Loads the driver library from the fixture's path with RTLD_LOCAL, so its exports stay out of
  // the global symbol table. The test also links the Driver Manager's functions of the same names
  // (called plainly in later tests), and every call through this struct reaches the driver only
  // because each name is looked up on this one handle.
  Driver() {
    library = dlopen(OdbcFixture::get().driverPath().c_str(), RTLD_NOW | RTLD_LOCAL);
// Casts each looked-up address to the type of the Driver Manager's declaration of the same name. A
// name the library does not export gives a null pointer, which SetUp relies on for SQLDataSources.
#define KESTRUNE_BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    // The two lists from driver_manager.h expand to one binding per function name, narrow forms
    // first, then the wide forms.
    KESTRUNE_DM_FUNCTIONS(KESTRUNE_BIND)
    KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_BIND)
#undef KESTRUNE_BIND
  }
  // Runs at process exit, because the only instance is the function-local static in driver().
  ~Driver() {
    if (library != nullptr) dlclose(library);
  }
  // Null when dlopen failed; SetUp asserts on it and prints dlerror's reason.
  void* library;
// The same two lists declare one pointer member per function, typed from the Driver Manager's
// prototype, so each call through d.X has its arguments checked as a direct call would.
#define KESTRUNE_POINTER(name) decltype(&::name) name;
  KESTRUNE_DM_FUNCTIONS(KESTRUNE_POINTER)
  KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_POINTER)
#undef KESTRUNE_POINTER
};

// One instance for the whole process, made on first use, so the library is opened once and every
// test shares it. The static's initialisation is thread-safe under C++11.
Driver& driver() {
  static Driver d;
  return d;
}

// Reads the SQLSTATE of record 1 through the driver's own SQLGetDiagRec, not the Driver Manager's.
// It returns "none" when the call does not succeed, for example SQL_NO_DATA when the handle has no
// record. The state buffer holds five characters and the NUL.
std::string ownState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[256];
  SQLSMALLINT length;
  if (!SQL_SUCCEEDED(driver().SQLGetDiagRec(type, handle, 1, state, &native, message,
                                             sizeof message, &length))) {
    return "none";
  }
  // The five-character state converts to the returned std::string here; the message text read
  // alongside it is not used.
  return reinterpret_cast<char*>(state);
}

// Gives each test a fresh environment set to ODBC 3 and an unconnected connection handle, both
// made by the driver itself. connect() adds the connection to the "kestrune" data source and one
// statement. TearDown undoes as much as the test left behind.
class DirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the shared fixture exist before driver() opens the library on its first call.
    OdbcFixture::get();
    Driver& d = driver();
    ASSERT_NE(d.library, nullptr) << dlerror();
    ASSERT_EQ(d.SQLDataSources, nullptr);  // bound by the driver, never exported
    // The environment gets its ODBC version before any connection is allocated on it, the order
    // ODBC requires.
    ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(d.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                              reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // Frees in reverse order of creation. The environment's free is expected to succeed, which needs
  // its connection gone first: EnvironmentWithConnectionsIsNotFreed shows the refusal otherwise. A
  // test that frees dbc itself sets it to SQL_NULL_HDBC so it is not freed twice.
  void TearDown() override {
    Driver& d = driver();
    if (connected) d.SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) d.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  // Connects to the "kestrune" data source and allocates the statement that most tests use.
  void connect() {
    ASSERT_TRUE(SQL_SUCCEEDED(driver().SQLConnect(dbc, (SQLCHAR*)"kestrune", SQL_NTS,
                                                  nullptr, 0, nullptr, 0)));
    // Set only after a successful connect, so TearDown disconnects only a handle that is
    // connected.
    connected = true;
    ASSERT_EQ(driver().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Allocated only by connect() or by a test itself; it is never freed separately in TearDown.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Tells TearDown whether to disconnect. A test that disconnects on its own clears it.
  bool connected = false;
};

// Every entry point gets a null handle in its handle position and otherwise usable arguments: real
// buffers, lengths and strings. So a crash or any return other than SQL_INVALID_HANDLE comes from
// how the handle is checked.
TEST_F(DirectTest, EveryEntryPointAnswersANullHandle) {
  Driver& d = driver();
  SQLCHAR text[64];
  // Holds a terminated one-character string for the wide calls that read text.
  SQLWCHAR wide[64] = {'x', 0};
  SQLSMALLINT small = 0;
  SQLINTEGER integer = 0;
  SQLLEN len = 0;
  SQLULEN ulen = 0;
  // Sized for the ODBC 3 function bitmap, so it is also large enough as SQLExtendedFetch's
  // row-status array.
  SQLUSMALLINT flags[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  SQLHANDLE out = nullptr;
  SQLPOINTER pointer = nullptr;
  // Each entry pairs a label, printed when its check fails, with a lambda capturing the buffers
  // above by reference. The list covers the ODBC 2 functions and the wide forms too.
  // "SQLBindParameter -1" adds a negative buffer length, so the handle error must come before any
  // length error.
  const std::vector<std::pair<const char*, std::function<SQLRETURN()>>> calls = {
      {"SQLAllocConnect", [&] { return d.SQLAllocConnect(nullptr, &out); }},
      {"SQLAllocHandle dbc", [&] { return d.SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &out); }},
      {"SQLAllocHandle stmt", [&] { return d.SQLAllocHandle(SQL_HANDLE_STMT, nullptr, &out); }},
      {"SQLAllocStmt", [&] { return d.SQLAllocStmt(nullptr, &out); }},
      {"SQLBindCol", [&] { return d.SQLBindCol(nullptr, 1, SQL_C_CHAR, text, 64, &len); }},
      {"SQLBindParam", [&] { return d.SQLBindParam(nullptr, 1, SQL_C_CHAR, SQL_CHAR, 1, 0, text, &len); }},
      {"SQLBindParameter", [&] { return d.SQLBindParameter(nullptr, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, text, 64, &len); }},
      {"SQLBindParameter -1", [&] { return d.SQLBindParameter(nullptr, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, text, -1, &len); }},
      {"SQLBulkOperations", [&] { return d.SQLBulkOperations(nullptr, SQL_ADD); }},
      {"SQLCancel", [&] { return d.SQLCancel(nullptr); }},
      {"SQLCloseCursor", [&] { return d.SQLCloseCursor(nullptr); }},
      {"SQLColAttribute", [&] { return d.SQLColAttribute(nullptr, 1, SQL_DESC_NAME, text, 64, &small, &len); }},
      {"SQLColAttributes", [&] { return d.SQLColAttributes(nullptr, 1, SQL_COLUMN_NAME, text, 64, &small, &len); }},
      {"SQLColumnPrivileges", [&] { return d.SQLColumnPrivileges(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumns", [&] { return d.SQLColumns(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLConnect", [&] { return d.SQLConnect(nullptr, (SQLCHAR*)"x", SQL_NTS, nullptr, 0, nullptr, 0); }},
      {"SQLDescribeCol", [&] { return d.SQLDescribeCol(nullptr, 1, text, 64, &small, &small, &ulen, &small, &small); }},
      {"SQLDescribeParam", [&] { return d.SQLDescribeParam(nullptr, 1, &small, &ulen, &small, &small); }},
      {"SQLDisconnect", [&] { return d.SQLDisconnect(nullptr); }},
      {"SQLDriverConnect", [&] { return d.SQLDriverConnect(nullptr, nullptr, (SQLCHAR*)"DSN=x", SQL_NTS, text, 64, &small, SQL_DRIVER_NOPROMPT); }},
      {"SQLEndTran", [&] { return d.SQLEndTran(SQL_HANDLE_DBC, nullptr, SQL_COMMIT); }},
      {"SQLError", [&] { return d.SQLError(nullptr, nullptr, nullptr, text, &integer, text, 64, &small); }},
      {"SQLExecDirect", [&] { return d.SQLExecDirect(nullptr, (SQLCHAR*)"select 1", SQL_NTS); }},
      {"SQLExecute", [&] { return d.SQLExecute(nullptr); }},
      {"SQLExtendedFetch", [&] { return d.SQLExtendedFetch(nullptr, SQL_FETCH_NEXT, 0, &ulen, flags); }},
      {"SQLFetch", [&] { return d.SQLFetch(nullptr); }},
      {"SQLFetchScroll", [&] { return d.SQLFetchScroll(nullptr, SQL_FETCH_NEXT, 0); }},
      {"SQLForeignKeys", [&] { return d.SQLForeignKeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLFreeConnect", [&] { return d.SQLFreeConnect(nullptr); }},
      {"SQLFreeEnv", [&] { return d.SQLFreeEnv(nullptr); }},
      {"SQLFreeHandle env", [&] { return d.SQLFreeHandle(SQL_HANDLE_ENV, nullptr); }},
      {"SQLFreeHandle dbc", [&] { return d.SQLFreeHandle(SQL_HANDLE_DBC, nullptr); }},
      {"SQLFreeHandle stmt", [&] { return d.SQLFreeHandle(SQL_HANDLE_STMT, nullptr); }},
      {"SQLFreeHandle desc", [&] { return d.SQLFreeHandle(SQL_HANDLE_DESC, nullptr); }},
      {"SQLFreeStmt", [&] { return d.SQLFreeStmt(nullptr, SQL_DROP); }},
      {"SQLFreeStmt close", [&] { return d.SQLFreeStmt(nullptr, SQL_CLOSE); }},
      {"SQLGetConnectAttr", [&] { return d.SQLGetConnectAttr(nullptr, SQL_ATTR_AUTOCOMMIT, &integer, 0, nullptr); }},
      {"SQLGetConnectOption", [&] { return d.SQLGetConnectOption(nullptr, SQL_AUTOCOMMIT, &integer); }},
      {"SQLGetCursorName", [&] { return d.SQLGetCursorName(nullptr, text, 64, &small); }},
      {"SQLGetData", [&] { return d.SQLGetData(nullptr, 1, SQL_C_CHAR, text, 64, &len); }},
      {"SQLGetDescField", [&] { return d.SQLGetDescField(nullptr, 0, SQL_DESC_COUNT, &small, 0, nullptr); }},
      {"SQLGetDescRec", [&] { return d.SQLGetDescRec(nullptr, 1, text, 64, &small, &small, &small, &len, &small, &small, &small); }},
      {"SQLGetDiagField", [&] { return d.SQLGetDiagField(SQL_HANDLE_STMT, nullptr, 1, SQL_DIAG_SQLSTATE, text, 64, &small); }},
      {"SQLGetDiagRec", [&] { return d.SQLGetDiagRec(SQL_HANDLE_STMT, nullptr, 1, text, &integer, text, 64, &small); }},
      {"SQLGetEnvAttr", [&] { return d.SQLGetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, &integer, 0, nullptr); }},
      {"SQLGetFunctions", [&] { return d.SQLGetFunctions(nullptr, SQL_API_SQLFETCH, flags); }},
      {"SQLGetInfo", [&] { return d.SQLGetInfo(nullptr, SQL_DRIVER_ODBC_VER, text, 64, &small); }},
      {"SQLGetStmtAttr", [&] { return d.SQLGetStmtAttr(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, &ulen, 0, nullptr); }},
      {"SQLGetStmtOption", [&] { return d.SQLGetStmtOption(nullptr, SQL_ROWSET_SIZE, &ulen); }},
      {"SQLGetTypeInfo", [&] { return d.SQLGetTypeInfo(nullptr, SQL_ALL_TYPES); }},
      {"SQLMoreResults", [&] { return d.SQLMoreResults(nullptr); }},
      {"SQLNativeSql", [&] { return d.SQLNativeSql(nullptr, (SQLCHAR*)"x", SQL_NTS, text, 64, &integer); }},
      {"SQLNumParams", [&] { return d.SQLNumParams(nullptr, &small); }},
      {"SQLNumResultCols", [&] { return d.SQLNumResultCols(nullptr, &small); }},
      {"SQLParamData", [&] { return d.SQLParamData(nullptr, &pointer); }},
      {"SQLParamOptions", [&] { return d.SQLParamOptions(nullptr, 1, &ulen); }},
      {"SQLPrepare", [&] { return d.SQLPrepare(nullptr, (SQLCHAR*)"select 1", SQL_NTS); }},
      {"SQLPrimaryKeys", [&] { return d.SQLPrimaryKeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedureColumns", [&] { return d.SQLProcedureColumns(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedures", [&] { return d.SQLProcedures(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLPutData", [&] { return d.SQLPutData(nullptr, text, 1); }},
      {"SQLRowCount", [&] { return d.SQLRowCount(nullptr, &len); }},
      {"SQLSetConnectAttr", [&] { return d.SQLSetConnectAttr(nullptr, SQL_ATTR_AUTOCOMMIT, nullptr, 0); }},
      {"SQLSetConnectOption", [&] { return d.SQLSetConnectOption(nullptr, SQL_AUTOCOMMIT, 1); }},
      {"SQLSetCursorName", [&] { return d.SQLSetCursorName(nullptr, (SQLCHAR*)"c", SQL_NTS); }},
      {"SQLSetDescField", [&] { return d.SQLSetDescField(nullptr, 1, SQL_DESC_TYPE, nullptr, 0); }},
      {"SQLSetDescRec", [&] { return d.SQLSetDescRec(nullptr, 1, SQL_CHAR, 0, 1, 0, 0, nullptr, nullptr, nullptr); }},
      {"SQLSetEnvAttr", [&] { return d.SQLSetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, nullptr, 0); }},
      {"SQLSetParam", [&] { return d.SQLSetParam(nullptr, 1, SQL_C_CHAR, SQL_CHAR, 1, 0, text, &len); }},
      {"SQLSetPos", [&] { return d.SQLSetPos(nullptr, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
      {"SQLSetScrollOptions", [&] { return d.SQLSetScrollOptions(nullptr, SQL_CONCUR_READ_ONLY, 1, 1); }},
      {"SQLSetStmtAttr", [&] { return d.SQLSetStmtAttr(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 0); }},
      {"SQLSetStmtOption", [&] { return d.SQLSetStmtOption(nullptr, SQL_ROWSET_SIZE, 1); }},
      {"SQLSpecialColumns", [&] { return d.SQLSpecialColumns(nullptr, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_SESSION, SQL_NULLABLE); }},
      {"SQLStatistics", [&] { return d.SQLStatistics(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK); }},
      {"SQLTablePrivileges", [&] { return d.SQLTablePrivileges(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLTables", [&] { return d.SQLTables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLTransact", [&] { return d.SQLTransact(nullptr, nullptr, SQL_COMMIT); }},
      // The Unicode forms.
      {"SQLColAttributeW", [&] { return d.SQLColAttributeW(nullptr, 1, SQL_DESC_NAME, wide, 64, &small, &len); }},
      {"SQLColAttributesW", [&] { return d.SQLColAttributesW(nullptr, 1, SQL_COLUMN_NAME, wide, 64, &small, &len); }},
      {"SQLColumnPrivilegesW", [&] { return d.SQLColumnPrivilegesW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumnsW", [&] { return d.SQLColumnsW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLConnectW", [&] { return d.SQLConnectW(nullptr, wide, SQL_NTS, nullptr, 0, nullptr, 0); }},
      {"SQLDescribeColW", [&] { return d.SQLDescribeColW(nullptr, 1, wide, 64, &small, &small, &ulen, &small, &small); }},
      {"SQLDriverConnectW", [&] { return d.SQLDriverConnectW(nullptr, nullptr, wide, SQL_NTS, wide, 64, &small, SQL_DRIVER_NOPROMPT); }},
      {"SQLErrorW", [&] { return d.SQLErrorW(nullptr, nullptr, nullptr, wide, &integer, wide, 64, &small); }},
      {"SQLExecDirectW", [&] { return d.SQLExecDirectW(nullptr, wide, SQL_NTS); }},
      {"SQLForeignKeysW", [&] { return d.SQLForeignKeysW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLGetConnectAttrW", [&] { return d.SQLGetConnectAttrW(nullptr, SQL_ATTR_AUTOCOMMIT, &integer, 0, nullptr); }},
      {"SQLGetConnectOptionW", [&] { return d.SQLGetConnectOptionW(nullptr, SQL_AUTOCOMMIT, &integer); }},
      {"SQLGetCursorNameW", [&] { return d.SQLGetCursorNameW(nullptr, wide, 64, &small); }},
      {"SQLGetDescFieldW", [&] { return d.SQLGetDescFieldW(nullptr, 0, SQL_DESC_COUNT, &small, 0, nullptr); }},
      {"SQLGetDescRecW", [&] { return d.SQLGetDescRecW(nullptr, 1, wide, 64, &small, &small, &small, &len, &small, &small, &small); }},
      {"SQLGetDiagFieldW", [&] { return d.SQLGetDiagFieldW(SQL_HANDLE_STMT, nullptr, 1, SQL_DIAG_SQLSTATE, wide, 64, &small); }},
      {"SQLGetDiagRecW", [&] { return d.SQLGetDiagRecW(SQL_HANDLE_STMT, nullptr, 1, wide, &integer, wide, 64, &small); }},
      {"SQLGetInfoW", [&] { return d.SQLGetInfoW(nullptr, SQL_DRIVER_ODBC_VER, wide, 64, &small); }},
      {"SQLGetStmtAttrW", [&] { return d.SQLGetStmtAttrW(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, &ulen, 0, nullptr); }},
      {"SQLGetTypeInfoW", [&] { return d.SQLGetTypeInfoW(nullptr, SQL_ALL_TYPES); }},
      {"SQLNativeSqlW", [&] { return d.SQLNativeSqlW(nullptr, wide, SQL_NTS, wide, 64, &integer); }},
      {"SQLPrepareW", [&] { return d.SQLPrepareW(nullptr, wide, SQL_NTS); }},
      {"SQLPrimaryKeysW", [&] { return d.SQLPrimaryKeysW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedureColumnsW", [&] { return d.SQLProcedureColumnsW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProceduresW", [&] { return d.SQLProceduresW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLSetConnectAttrW", [&] { return d.SQLSetConnectAttrW(nullptr, SQL_ATTR_AUTOCOMMIT, nullptr, 0); }},
      {"SQLSetConnectOptionW", [&] { return d.SQLSetConnectOptionW(nullptr, SQL_AUTOCOMMIT, 1); }},
      {"SQLSetCursorNameW", [&] { return d.SQLSetCursorNameW(nullptr, wide, SQL_NTS); }},
      {"SQLSetDescFieldW", [&] { return d.SQLSetDescFieldW(nullptr, 1, SQL_DESC_TYPE, nullptr, 0); }},
      {"SQLSetStmtAttrW", [&] { return d.SQLSetStmtAttrW(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 0); }},
      {"SQLSpecialColumnsW", [&] { return d.SQLSpecialColumnsW(nullptr, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_SESSION, SQL_NULLABLE); }},
      {"SQLStatisticsW", [&] { return d.SQLStatisticsW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK); }},
      {"SQLTablePrivilegesW", [&] { return d.SQLTablePrivilegesW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLTablesW", [&] { return d.SQLTablesW(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
  };
  // Calls each entry in list order. A call that crashes stops the whole test binary, not just this
  // test.
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), SQL_INVALID_HANDLE) << name;
  }
}

// Each null required pointer gives SQL_ERROR and puts an HY009 record on the handle the call was
// made on. A length that is neither SQL_NTS nor non-negative gives HY090.
TEST_F(DirectTest, NullBuffersGetAnErrorWithADiagnostic) {
  Driver& d = driver();
  // With no handle to put a record on, only the return code is checked.
  EXPECT_EQ(d.SQLAllocEnv(nullptr), SQL_ERROR);
  EXPECT_EQ(d.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  // The null output for a new connection puts its diagnostic on the parent environment, read on
  // the next line.
  EXPECT_EQ(d.SQLAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_ENV, env), "HY009");
  EXPECT_EQ(d.SQLConnect(dbc, nullptr, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_DBC, dbc), "HY009");
  // -7 is neither SQL_NTS nor a byte count, so the string is refused for its length: HY090.
  EXPECT_EQ(d.SQLConnect(dbc, (SQLCHAR*)"kestrune", -7, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_DBC, dbc), "HY090");
  EXPECT_EQ(d.SQLDriverConnect(dbc, nullptr, nullptr, SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_DBC, dbc), "HY009");
  // The statement-level checks below need a connected handle and its statement.
  connect();
  EXPECT_EQ(d.SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_DBC, dbc), "HY009");
  EXPECT_EQ(d.SQLExecDirect(stmt, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_STMT, stmt), "HY009");
  // A null text is refused as HY009 even with a positive length of 5, so the null pointer is
  // checked before the length.
  EXPECT_EQ(d.SQLPrepare(stmt, nullptr, 5), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_STMT, stmt), "HY009");
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", -9), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_STMT, stmt), "HY090");
  // The function id is valid, so only the null output array causes the error.
  EXPECT_EQ(d.SQLGetFunctions(dbc, SQL_API_SQLFETCH, nullptr), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_DBC, dbc), "HY009");
  // Outputs the driver writes itself may all be null.
  SQLSMALLINT length = 0;
  // With no buffer, SQLGetInfo still reports the full length: 5 characters for "03.00". It returns
  // SQL_SUCCESS_WITH_INFO because nothing could be written.
  EXPECT_EQ(d.SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, nullptr, 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5);
  // The call runs with every output null and must return without crashing; its return code does
  // not decide the check.
  EXPECT_TRUE(SQL_SUCCEEDED(d.SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr,
                                            nullptr, 0, nullptr)) ||
              true);
  // The driver keeps the environment attributes itself, so a null value pointer is accepted here
  // without an error.
  EXPECT_EQ(d.SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);
  // Null outputs of forwarded calls are the real Driver Manager's to answer.
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), SQL_SUCCESS);
  // Only shows the handle was recognised and passed on. What a null output gives is left to the
  // real Driver Manager.
  EXPECT_NE(d.SQLNumResultCols(stmt, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(d.SQLFetch(stmt), SQL_SUCCESS);
  // The result of the fetched row's column 1, read with no buffer and no length pointer, is
  // checked only for handle recognition.
  SQLRETURN rc = d.SQLGetData(stmt, 1, SQL_C_CHAR, nullptr, 0, nullptr);
  EXPECT_NE(rc, SQL_INVALID_HANDLE);
}

// The driver's own record, made by a call it refuses before passing it on, behaves like a single
// diagnostic record. It can be read again and again, and it stays until the next call on the
// handle.
TEST_F(DirectTest, OwnDiagnosticIsTheOnlyRecordUntilTheNextCall) {
  Driver& d = driver();
  connect();
  // The null statement text makes the driver's own HY009 record on the statement.
  ASSERT_EQ(d.SQLExecDirect(stmt, nullptr, SQL_NTS), SQL_ERROR);
  const std::string message = "Invalid use of null pointer";
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR text[64];
  SQLSMALLINT length = 0;
  // SQLGetDiagRec: record 1 as often as asked, nothing behind it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(d.SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text,
                              &length),
              SQL_SUCCESS);
    EXPECT_STREQ((char*)state, "HY009");
    // The driver's own records carry native error 1000, the same number as its "SQL Error" record
    // in the parity tests.
    EXPECT_EQ(native, 1000);
    EXPECT_EQ(std::string((char*)text), message);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(message.size()));
  }
  // There is only one record, so record 2 gives SQL_NO_DATA.
  EXPECT_EQ(d.SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, text, sizeof text,
                            &length),
            SQL_NO_DATA);
  // A buffer one short of the text cuts it; one more fits it.
  SQLSMALLINT exact = static_cast<SQLSMALLINT>(message.size());
  EXPECT_EQ(d.SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, exact, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string((char*)text), message.substr(0, message.size() - 1));
  EXPECT_EQ(length, exact);
  // 28 bytes hold all 27 characters and the NUL, so the call returns SQL_SUCCESS.
  EXPECT_EQ(d.SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, exact + 1,
                            &length),
            SQL_SUCCESS);
  // SQLGetDiagField.
  SQLINTEGER number = 0;
  // SQL_DIAG_NUMBER is a header field, so the record number (5, larger than the count) does not
  // matter; the count is 1.
  EXPECT_EQ(d.SQLGetDiagField(SQL_HANDLE_STMT, stmt, 5, SQL_DIAG_NUMBER, &number, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(number, 1);
  // The native number is readable through SQLGetDiagRec (1000 above), but this field request is
  // answered with SQL_ERROR.
  EXPECT_EQ(d.SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &native, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(d.SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, text, sizeof text,
                              &length),
            SQL_SUCCESS);
  EXPECT_STREQ((char*)text, "HY009");
  // As with SQLGetDiagRec, no record lies behind record 1.
  EXPECT_EQ(d.SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_MESSAGE_TEXT, text,
                              sizeof text, &length),
            SQL_NO_DATA);
  // SQLError: once, then no more; another handle's own diagnostic is not seen.
  EXPECT_EQ(d.SQLError(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, text, sizeof text,
                       &length),
            SQL_NO_DATA);
  // Given all three handles, SQLError reads the statement's record. The call before it, with only
  // the environment, found nothing, so another handle's own record is not visible from the
  // environment.
  EXPECT_EQ(d.SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ((char*)state, "HY009");
  // Unlike SQLGetDiagRec, SQLError uses the record up: a second call finds nothing.
  EXPECT_EQ(d.SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length),
            SQL_NO_DATA);
  // The next call on the handle clears it, and the real records show again.
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select * from no_such_table", SQL_NTS),
            SQL_ERROR);
  // The failing statement reached the real driver, so its record replaces the driver's own: a
  // state other than HY009 and SQLite's "no such table" text.
  EXPECT_EQ(d.SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text,
                            &length),
            SQL_SUCCESS);
  EXPECT_STRNE((char*)state, "HY009");
  EXPECT_NE(std::string((char*)text).find("no such table"), std::string::npos) << text;
}

// The driver answers SQL_DRIVER_ODBC_VER itself as "03.00", cutting it to fit the buffer. Other
// SQLGetInfo items come from the real data source. SQLGetFunctions reports only the functions the
// driver exports.
TEST_F(DirectTest, DriverInformation) {
  Driver& d = driver();
  connect();
  SQLCHAR text[16];
  SQLSMALLINT length = 0;
  // Six bytes fit the five characters of "03.00" and the NUL.
  EXPECT_EQ(d.SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, text, 6, &length), SQL_SUCCESS);
  EXPECT_STREQ((char*)text, "03.00");
  // Five bytes fit four characters and the NUL: "03.0", SQL_SUCCESS_WITH_INFO, and the full length
  // 5.
  EXPECT_EQ(d.SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, text, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ((char*)text, "03.0");
  EXPECT_EQ(length, 5);
  // The Unicode form counts bytes: "03.00" is 10, and needs 12 with its NUL.
  SQLWCHAR wide[16] = {};
  EXPECT_EQ(d.SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, wide, 12, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t*)wide), u"03.00");
  EXPECT_EQ(length, 10);
  // Ten bytes fit four UTF-16 units and the NUL, so "03.0" comes back while length still reports
  // the full 10 bytes.
  EXPECT_EQ(d.SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, wide, 10, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string((char16_t*)wide), u"03.0");
  EXPECT_EQ(length, 10);
  // Other information is the real data source's.
  EXPECT_EQ(d.SQLGetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ((char*)text, "SQLite");

  // Starts as SQL_TRUE, so the SQL_FALSE read after the SQLBrowseConnect query shows the driver
  // wrote the value.
  SQLUSMALLINT supported = SQL_TRUE;
  EXPECT_EQ(d.SQLGetFunctions(dbc, SQL_API_SQLFETCH, &supported), SQL_SUCCESS);
  EXPECT_EQ(supported, SQL_TRUE);
  EXPECT_EQ(d.SQLGetFunctions(dbc, SQL_API_SQLBROWSECONNECT, &supported), SQL_SUCCESS);
  EXPECT_EQ(supported, SQL_FALSE);
  SQLUSMALLINT all[100] = {};
  // SQL_API_ALL_FUNCTIONS fills an array of 100 entries indexed by function id.
  EXPECT_EQ(d.SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  EXPECT_EQ(all[SQL_API_SQLFETCH], SQL_TRUE);
  // SQLDataSources and SQLDrivers are Driver Manager functions, and the driver reports both as
  // absent.
  EXPECT_EQ(all[SQL_API_SQLDATASOURCES], SQL_FALSE);
  EXPECT_EQ(all[SQL_API_SQLDRIVERS], SQL_FALSE);
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  // The ODBC 3 form answers with one bit per function id, read through SQL_FUNC_EXISTS.
  EXPECT_EQ(d.SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCHSCROLL));
  EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLGETDIAGREC));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLBROWSECONNECT));
  // 1013 and 1022 are ids outside the driver's offered set in the test below, so their bits must
  // be clear.
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, 1013));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, 1022));
}

// Every function id: an id the driver exports keeps the real Driver
// Manager's answer for the data source, any other id is cleared; bit and
// element 0 stay as the Driver Manager answered them.
TEST_F(DirectTest, FunctionListsKeepExactlyTheExportedFunctions) {
  // The function ids the driver exports, written as ranges. For example 25 to 39, 55, 57, 71,
  // 1013, 1015 and anything above 1021 fall outside them.
  auto offered = [](int id) {
    return (id >= 1 && id <= 24) || (id >= 40 && id <= 54) || id == 56 || (id >= 58 && id <= 70) ||
           id == 72 || (id >= 1001 && id <= 1012) || id == 1014 || (id >= 1016 && id <= 1021);
  };
  // A connection through unixODBC straight to the SQLite data source, giving the real answers that
  // the driver's answers are compared against.
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite")) << direct.diagnostic();
  SQLUSMALLINT realBits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  SQLUSMALLINT realAll[100] = {};
  ASSERT_EQ(SQLGetFunctions(direct.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, realBits), SQL_SUCCESS);
  ASSERT_EQ(SQLGetFunctions(direct.dbc, SQL_API_ALL_FUNCTIONS, realAll), SQL_SUCCESS);

  Driver& d = driver();
  connect();
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  SQLUSMALLINT all[100] = {};
  ASSERT_EQ(d.SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  ASSERT_EQ(d.SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  // kept counts ids both real and offered; asked counts single-id queries that succeeded. Both
  // must pass 50 at the end, so the loop cannot pass on empty answers.
  int kept = 0, asked = 0;
  // Each SQLUSMALLINT of the bitmap holds 16 ids, so this covers every bit the ODBC 3 form can
  // report.
  for (int id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
    const bool real = SQL_FUNC_EXISTS(realBits, id);
    // Bit 0 keeps the real answer, as the comment above the test says. Any other id must be both
    // real and offered.
    EXPECT_EQ(SQL_FUNC_EXISTS(bits, id), real && (id == 0 || offered(id))) << "id " << id;
    // The ODBC 2 form's array only has 100 entries.
    if (id < 100) {
      EXPECT_EQ(all[id], id == 0 || offered(id) ? realAll[id] : SQL_FALSE) << "id " << id;
    }
    if (real && offered(id)) ++kept;
    // One id at a time, where the Driver Manager knows the id at all.
    SQLUSMALLINT one = SQL_FALSE;
    // Only ids from 1 to 99 and from 1001 to 1029 are asked one at a time. An id whose query does
    // not succeed is skipped, not counted as a failure.
    if (id > 0 && (id < 100 || (id > 1000 && id < 1030)) &&
        d.SQLGetFunctions(dbc, static_cast<SQLUSMALLINT>(id), &one) == SQL_SUCCESS) {
      EXPECT_EQ(one == SQL_TRUE, real && offered(id)) << "id " << id;
      ++asked;
    }
  }
  EXPECT_GT(kept, 50);  // the real answers were not empty
  EXPECT_GT(asked, 50);
}

// A statement that the black list refuses is refused without the lock of
// the rules directory, which a check of another connection may hold while
// it reads or writes rule files.
TEST_F(DirectTest, BlackListRefusesWithoutWaitingForTheRulesLock) {
  // The black list and the rules-directory lock both belong to a data source made here with Block
  // mode and its own black list file.
  OdbcFixture& odbc = OdbcFixture::get();
  const std::string black = odbc.dir() + "/direct.black";
  // The pattern "sqlite_master" matches the select run on the other thread.
  std::ofstream(black) << "sqlite_master\n";
  auto keys = odbc.kestruneKeys();
  for (auto& [key, value] : keys) {
    // Mode "2" is the one the parity tests call Block.
    if (key == "mode") value = "2";
  }
  keys.push_back({"blacklist_file", black});
  keys.push_back({"err_mode", "1"});
  odbc.addDataSource("kestrune_direct_black", "Kestrune", keys);
  Driver& d = driver();
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLConnect(dbc, (SQLCHAR*)"kestrune_direct_black", SQL_NTS, nullptr, 0, nullptr, 0)));
  connected = true;
  ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // The connection handle the driver hands out is its VirtualConn, so the test can reach the
  // driver's own lock for the rules directory.
  CriticalSection* rulesLock = static_cast<VirtualConn*>(dbc)->rulesLock;
  ASSERT_NE(rulesLock, nullptr);

  // This thread holds the rules lock, as another connection's check would while it reads or writes
  // rule files.
  ScopedLock busy(rulesLock);
  // std::launch::async forces a new thread. A refusal that needed the lock would wait there until
  // the release below.
  auto refused = std::async(std::launch::async, [&] {
    return d.SQLExecDirect(stmt, (SQLCHAR*)"select name from sqlite_master", SQL_NTS);
  });
  // Up to 30 seconds. If answered is false, the statement was still waiting on the lock.
  const bool answered = refused.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Released before get(), so a statement still blocked on the lock can finish; otherwise get(),
  // or the future's destructor, would wait on it forever.
  busy.release();
  EXPECT_TRUE(answered);
  EXPECT_EQ(refused.get(), SQL_ERROR);
  // 42000 is the state the driver gives a statement refused by the black list.
  EXPECT_EQ(ownState(SQL_HANDLE_STMT, stmt), "42000");
}

// The driver keeps the environment's attributes itself. It checks them as ODBC defines them and
// hands them to the real environment it makes later at connect.
TEST_F(DirectTest, EnvironmentAttributesAreKeptWithoutTheDriverManager) {
  Driver& d = driver();
  SQLINTEGER value = 0;
  // Asked for ODBC 2, the environment answers 2 (the Driver Manager warns at
  // connect otherwise), and its real environments work as ODBC 2 (below). A
  // version ODBC does not define is refused, the one set before kept.
  EXPECT_EQ(d.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
            SQL_SUCCESS);
  // 4 is not a version ODBC defines. It is refused with HY024, and ODBC 2, set just before, stays
  // (read below).
  EXPECT_EQ(d.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0),
            SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_ENV, env), "HY024");
  EXPECT_EQ(d.SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC2);
  // SQL_ATTR_OUTPUT_NTS reads as SQL_TRUE although nothing set it.
  EXPECT_EQ(d.SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_TRUE);
  // 4711 is used as an attribute id ODBC does not define: SQL_ERROR and HY092.
  EXPECT_EQ(d.SQLGetEnvAttr(env, 4711, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_ENV, env), "HY092");
  // A pooling match value set here must reach the real environment at connect, checked at the end.
  EXPECT_EQ(d.SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH,
                            reinterpret_cast<SQLPOINTER>(SQL_CP_RELAXED_MATCH), 0),
            SQL_SUCCESS);
  EXPECT_EQ(d.SQLGetEnvAttr(env, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_RELAXED_MATCH);
  // An attribute ODBC does not define for environments is refused whatever
  // its length says, its value unread: here an integer that would crash if it
  // were taken for a string.
  for (SQLINTEGER length : {SQL_NTS, 5, 0, SQL_IS_INTEGER, SQL_IS_POINTER,
                            SQL_LEN_BINARY_ATTR(4)}) {
    // Each length is tried with the value 7 as the pointer. If it were read as a string or buffer,
    // the process would crash instead of getting HY092.
    SCOPED_TRACE(length);
    EXPECT_EQ(d.SQLSetEnvAttr(env, 4711, reinterpret_cast<SQLPOINTER>(7), length), SQL_ERROR);
    EXPECT_EQ(ownState(SQL_HANDLE_ENV, env), "HY092");
  }
  // A real environment made after that (the one of SetUp's connection goes
  // with it) works with them, as ODBC 2.
  EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // A new connection on the same environment; connect() makes the real environment with the kept
  // attributes.
  ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  connect();
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), SQL_SUCCESS);
  // realHandle is the Driver Manager's environment behind the driver's one. It is read through the
  // Driver Manager's own SQLGetEnvAttr, so the values shown are the ones actually passed on.
  SQLHENV real = static_cast<VirtualHandle*>(env)->realHandle;
  EXPECT_EQ(SQLGetEnvAttr(real, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC2);
  EXPECT_EQ(SQLGetEnvAttr(real, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_RELAXED_MATCH);
}

// Whether the real driver takes UTF-16 statements is asked through the real
// connection (SQL_DRIVER_HLIB), whose environment has the application's ODBC
// version: every version tells the ANSI SQLite driver from the Unicode
// psqlODBC driver.
TEST(DirectVersions, RealDriverKindIsToldUnderEveryVersion) {
  // Builds its own handles in each round instead of using the DirectTest fixture, and needs the
  // PostgreSQL server too.
  std::string why;
  PostgresServer* server = PostgresServer::get(&why);
  if (server == nullptr) GTEST_SKIP() << "PostgreSQL not available: " << why;
  server->addDataSources();
  Driver& d = driver();
  // A UTF-16 "select 1", NUL-terminated for SQL_NTS.
  SQLWCHAR select[] = {'s', 'e', 'l', 'e', 'c', 't', ' ', '1', 0};
  for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80}) {
    // The second value of each pair is the expected realDriverWide: 0 for the SQLite data source
    // behind "kestrune", 1 for the one named kestrune_postgres.
    for (const auto& [dsn, wide] : {std::pair{"kestrune", 0}, std::pair{"kestrune_postgres", 1}}) {
      SCOPED_TRACE(std::string(dsn) + " under ODBC version " + std::to_string(version));
      SQLHENV env = SQL_NULL_HENV;
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLHSTMT stmt = SQL_NULL_HSTMT;
      ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
      ASSERT_EQ(d.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0),
                SQL_SUCCESS);
      // The version is set before the connection is allocated, so the real environment made at
      // connect has it.
      ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(
          d.SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0)));
      ASSERT_EQ(d.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
      // realDriverWide is checked after a wide statement has gone to the real driver.
      EXPECT_EQ(d.SQLExecDirectW(stmt, select, SQL_NTS), SQL_SUCCESS);
      EXPECT_EQ(static_cast<VirtualConn*>(dbc)->realDriverWide.load(), wide);
      // Statement, disconnect, connection and environment are freed in reverse order, so the
      // environment's free is not refused for a live connection.
      EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
      EXPECT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
      EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
      EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
}

// SetUp's connection still exists, so freeing the environment is refused in either form with
// HY010. The environment stays usable afterwards.
TEST_F(DirectTest, EnvironmentWithConnectionsIsNotFreed) {
  Driver& d = driver();
  EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
  EXPECT_EQ(ownState(SQL_HANDLE_ENV, env), "HY010");
  EXPECT_EQ(d.SQLFreeEnv(env), SQL_ERROR);
  SQLHDBC second = SQL_NULL_HDBC;
  // After both refusals, a connection can still be allocated and freed on the same environment.
  ASSERT_EQ(d.SQLAllocConnect(env, &second), SQL_SUCCESS);
  EXPECT_EQ(d.SQLFreeConnect(second), SQL_SUCCESS);
  // TearDown frees the connection, then the environment.
}

// Descriptor handles are the real Driver Manager's: the answers are those of a
// direct connection, whatever the real driver makes of descriptors.
// A release the real Driver Manager refuses leaves the handle usable.
TEST_F(DirectTest, RefusedReleaseKeepsTheHandle) {
  // A connected handle cannot be freed. After the refusal the handle and its statement still work,
  // and freeing succeeds once it is disconnected.
  Driver& d = driver();
  connect();
  // Still connected, so the real Driver Manager refuses the free.
  EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);  // still connected
  EXPECT_EQ(d.SQLFreeConnect(dbc), SQL_ERROR);
  // The statement on the refused handle still runs.
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
  // Cleared so TearDown does not disconnect again.
  connected = false;
  EXPECT_EQ(d.SQLFreeConnect(dbc), SQL_SUCCESS);
  // Already freed, so TearDown must not free it a second time.
  dbc = SQL_NULL_HDBC;
}

// The same statement runs through the driver and directly. Each implementation row descriptor must
// answer SQL_DESC_COUNT with the same return code, count and diagnostics. Allocating an explicit
// descriptor must return what the direct connection returns.
TEST_F(DirectTest, DescriptorsPassStraightThrough) {
  Driver& d = driver();
  connect();
  TestConnection direct;
  ASSERT_TRUE(direct.connect("sqlite"));
  SQLHSTMT directStmt = direct.statement();
  const char* sql = "select 1, 'two'";
  ASSERT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(directStmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  SQLHDESC row = SQL_NULL_HDESC, directRow = SQL_NULL_HDESC;
  // The descriptor comes back through the driver's SQLGetStmtAttr and is then used with its
  // SQLGetDescField.
  ASSERT_EQ(d.SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &row, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(directStmt, SQL_ATTR_IMP_ROW_DESC, &directRow, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_TRUE(row != SQL_NULL_HDESC);
  SQLSMALLINT count = -1, directCount = -1;
  EXPECT_EQ(d.SQLGetDescField(row, 0, SQL_DESC_COUNT, &count, 0, nullptr),
            SQLGetDescField(directRow, 0, SQL_DESC_COUNT, &directCount, 0, nullptr));
  EXPECT_EQ(count, directCount);
  EXPECT_EQ(TestConnection::diagnostics(SQL_HANDLE_DESC, row),
            TestConnection::diagnostics(SQL_HANDLE_DESC, directRow));
  SQLHDESC own = SQL_NULL_HDESC, directOwn = SQL_NULL_HDESC;
  // Whatever the real driver answers, success or not, the driver must answer the same; both
  // descriptors are freed only after a successful allocation.
  SQLRETURN rc = d.SQLAllocHandle(SQL_HANDLE_DESC, dbc, &own);
  EXPECT_EQ(rc, SQLAllocHandle(SQL_HANDLE_DESC, direct.dbc, &directOwn));
  if (SQL_SUCCEEDED(rc)) {
    EXPECT_EQ(d.SQLFreeHandle(SQL_HANDLE_DESC, own), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DESC, directOwn);
  }
}

// Each of SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS leaves the statement usable for the next
// execution. SQL_DROP then frees it, and TearDown frees only the connection.
TEST_F(DirectTest, StatementSurvivesCloseAndIsGoneAfterDrop) {
  Driver& d = driver();
  connect();
  for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS}) {
    ASSERT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(d.SQLFreeStmt(stmt, option), SQL_SUCCESS);
  }
  EXPECT_EQ(d.SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

// One SQLDriverConnect input: a label for failures, the text, and whether it must connect.
struct ConnectionStringCase {
  const char* what;
  std::string in;
  bool connects;
};

// Inputs that must be refused with a diagnostic, and unusual ones that must still connect. The
// output buffer and length are checked in both cases.
TEST_F(DirectTest, BadConnectionStrings) {
  Driver& d = driver();
  // "binary junk" is built from 20 bytes: the 19 visible ones and the literal's terminating NUL,
  // so the text ends in a zero byte.
  const std::vector<ConnectionStringCase> cases = {
      {"empty", "", false},
      {"no DSN", "UID=u;PWD=p", false},
      {"unbalanced brace swallows the DSN", "DSN={kestrune", false},
      {"key without value", "DSN", false},
      {"lower case and blanks", " dsn = kestrune ; uid = u ", true},
      {"3000 characters", "DSN=kestrune;NOTE=" + std::string(3000, 'n'), true},
      {"3000 characters in braces", "DSN=kestrune;NOTE={" + std::string(3000, ';') + "}", true},
      {"only separators", ";;;;", false},
      {"binary junk", std::string("DSN=kestrune;\x01\x02=\xff\xfe;", 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SQLCHAR out[64];
    SQLSMALLINT length = -1;
    // The length comes from size(), not SQL_NTS, so embedded and trailing zero bytes are part of
    // the input, and the empty case passes length 0.
    SQLRETURN rc = d.SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.in.data(),
                                      static_cast<SQLSMALLINT>(c.in.size()), out, sizeof out,
                                      &length, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(SQL_SUCCEEDED(rc), c.connects);
    if (SQL_SUCCEEDED(rc)) {
      EXPECT_GT(length, 0);
      // The output buffer is 64 bytes. A longer string is cut to 63 characters, while length
      // reports its full size.
      EXPECT_EQ(strlen((char*)out), std::min<size_t>(length, sizeof out - 1));
      EXPECT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
    } else {
      // length starts at -1, so a failed connect must leave the length output unwritten.
      EXPECT_EQ(length, -1);  // untouched
      // A refused string leaves a record on the connection.
      EXPECT_NE(ownState(SQL_HANDLE_DBC, dbc), "none");
    }
  }
}

// A 10-byte buffer receives the first 9 characters, "DSN=kestr", and the NUL. length reports the
// full completed string, longer than 20 characters. A null buffer also gets the length.
TEST_F(DirectTest, ShortOutputBufferGetsTheFullLength) {
  Driver& d = driver();
  SQLCHAR out[10];
  SQLSMALLINT length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kestrune", SQL_NTS,
                                               out, sizeof out, &length,
                                               SQL_DRIVER_NOPROMPT)));
  connected = true;
  EXPECT_STREQ((char*)out, "DSN=kestr");
  EXPECT_GT(length, 20);
  EXPECT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
  length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kestrune", SQL_NTS,
                                               nullptr, 0, &length, SQL_DRIVER_NOPROMPT)));
  EXPECT_GT(length, 20);
}

// A connection handle connected again starts afresh: the returned string names
// the second connect's attributes only.
TEST_F(DirectTest, ReconnectingAHandleStartsAfresh) {
  // SQLConnect, then two SQLDriverConnect calls with different UIDs, each followed by a
  // disconnect. The last returned string may not carry anything from the earlier connects.
  Driver& d = driver();
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLConnect(dbc, (SQLCHAR*)"kestrune", SQL_NTS, nullptr, 0,
                                         nullptr, 0)));
  ASSERT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
  SQLCHAR out[1024];
  SQLSMALLINT length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kestrune;UID=a",
                                               SQL_NTS, out, sizeof out, &length,
                                               SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(d.SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(d.SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kestrune;UID=b",
                                               SQL_NTS, out, sizeof out, &length,
                                               SQL_DRIVER_NOPROMPT)));
  connected = true;
  std::string text((char*)out);
  // rfind from position 0 matches only at the start, so this checks the string begins with the
  // second connect's keys.
  EXPECT_EQ(text.rfind("DSN=kestrune;UID=b;", 0), 0u) << text;
  EXPECT_EQ(text.find("UID=a"), std::string::npos) << text;
  // Searching from position 1 finds no second "DSN=", so the keys appear only once.
  EXPECT_EQ(text.find("DSN=", 1), std::string::npos) << text;
}

// The Driver Manager shares one environment between all threads, and threads
// may share a connection: every call clears or sets the handle's own
// diagnostic, and none of that may race (the sanitizer pass runs this under
// ThreadSanitizer).
TEST_F(DirectTest, ThreadsShareTheEnvironmentAndAConnection) {
  // Four threads with 50 rounds each share SetUp's environment and connection. Every round mixes
  // calls that clear the handle's own record with calls that set one.
  Driver& d = driver();
  connect();
  std::atomic<int> failures{0};
  // Failures are counted in an atomic and checked once after every thread has joined.
  auto expect = [&](bool good) {
    if (!good) ++failures;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        SQLINTEGER value = 0;
        expect(d.SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr) == SQL_SUCCESS);
        // The undefined attribute id sets the environment's own HY092 record while other threads
        // read or clear it.
        expect(d.SQLGetEnvAttr(env, 4711, &value, 0, nullptr) == SQL_ERROR);
        SQLHDBC other = SQL_NULL_HDBC;
        expect(d.SQLAllocHandle(SQL_HANDLE_DBC, env, &other) == SQL_SUCCESS);
        expect(d.SQLFreeHandle(SQL_HANDLE_DBC, other) == SQL_SUCCESS);
        SQLHSTMT shared = SQL_NULL_HSTMT;
        expect(d.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &shared) == SQL_SUCCESS);
        expect(d.SQLFreeHandle(SQL_HANDLE_STMT, shared) == SQL_SUCCESS);
        // The null output sets the connection's own HY009 record while other threads allocate
        // statements on it.
        expect(d.SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr) == SQL_ERROR);
        // Results ignored: the reads of the records are there to race with the writes.
        ownState(SQL_HANDLE_DBC, dbc);
        ownState(SQL_HANDLE_ENV, env);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// SQLCancel from a second thread while a long statement runs: it reaches the
// real driver at once and neither call hangs or crashes.
TEST_F(DirectTest, CancelFromASecondThread) {
  Driver& d = driver();
  connect();
  // A recursive count to 30000000 in SQLite, long enough to still be running when the cancel
  // arrives.
  const char* slow =
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 30000000) "
      "select count(*) from c";
  SQLRETURN execResult = SQL_SUCCESS;
  // The statement runs on a second thread while this thread cancels; execResult is read only after
  // join.
  std::thread worker([&] { execResult = d.SQLExecDirect(stmt, (SQLCHAR*)slow, SQL_NTS); });
  // The pause gives the statement time to reach the real driver before the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = std::chrono::steady_clock::now();
  SQLRETURN cancelResult = d.SQLCancel(stmt);
  auto cancelTime = std::chrono::steady_clock::now() - before;
  worker.join();
  EXPECT_TRUE(SQL_SUCCEEDED(cancelResult));
  // A cancel that waited for the statement to finish, or for a lock it holds, would take longer
  // than a second.
  EXPECT_LT(cancelTime, std::chrono::seconds(1));
  // Whether the statement ends cancelled or finished depends on timing, so only a recognised
  // handle is required.
  EXPECT_NE(execResult, SQL_INVALID_HANDLE);
  // The statement is usable afterwards, and a cancel on an idle statement is
  // an ordinary call.
  d.SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_EQ(d.SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(d.SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), SQL_SUCCESS);
}

}  // namespace
