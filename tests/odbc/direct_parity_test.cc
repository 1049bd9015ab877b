// What an application of each ODBC version gets through kestrune, call by call,
// against what it gets on a direct connection to the same data source: the
// SQLite ODBC driver and both psqlODBC drivers (Unicode and ANSI) on a
// throw-away PostgreSQL server. The real driver and the real Driver Manager
// shape many answers by the version the application asked for (a searched
// UPDATE that changes nothing, the catalog result sets, the warning about a
// version the driver lacks), so the real environment must be asked for it too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "odbc_fixture.h"
#include "postgres_server.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A real data source: the direct data source's name, and how to make it.
struct Backend {
  const char* name;
  // The odbc.ini driver of the direct data source: an odbcinst.ini entry or a
  // library path.
  const char* driver;
  bool postgres;
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// The application's ODBC version: SQLAllocEnv, or SQLSetEnvAttr with a value.
struct Version {
  const char* name;
  SQLINTEGER value;  // 0: SQLAllocEnv, which asks for ODBC 2
};

const Version kVersions[] = {
    {"SQLAllocEnv", 0}, {"2", SQL_OV_ODBC2}, {"3", SQL_OV_ODBC3}, {"3.80", SQL_OV_ODBC3_80}};

std::string writeFile(const std::string& name, const std::string& text) {
  std::string path = OdbcFixture::get().dir() + "/" + name;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

class DirectParityTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    OdbcFixture& odbc = OdbcFixture::get();
    Keys directKeys = {{"Database", odbc.databasePath()}};
    if (GetParam().postgres) {
      std::string why;
      PostgresServer* server = PostgresServer::get(&why);
      if (server == nullptr) GTEST_SKIP() << "PostgreSQL not available: " << why;
      directKeys = {{"Servername", "127.0.0.1"},
                    {"Port", std::to_string(server->port())},
                    {"Database", "postgres"},
                    {"Username", "postgres"}};
    }
    // A driver named by its path has no odbcinst.ini entry to keep it
    // loaded: the Driver Manager unloads it at each last disconnect, and what
    // it keeps for the process's life would look lost to a leak checker.
    // Held for the process's life, it stays reachable.
    if (GetParam().driver[0] == '/') dlopen(GetParam().driver, RTLD_NOW | RTLD_NODELETE);
    direct_ = std::string("parity_") + GetParam().name;
    odbc.addDataSource(direct_, GetParam().driver, directKeys);
    // Learn passes everything; Block passes everything but DROP, which it
    // refuses: the white list admits any text, the black list wins over it.
    const std::string white = writeFile("parity_white.txt", ".\n");
    const std::string black = writeFile("parity_black.txt", "(?i)\\bdrop\\b\n");
    for (const char* mode : {"0", "2"}) {
      const std::string name = direct_ + (mode[0] == '0' ? "_learn" : "_block");
      std::filesystem::create_directories(odbc.dir() + "/rules_" + name);
      odbc.addDataSource(name, "Kestrune",
                         {{"url", direct_},
                          {"mode", mode},
                          {"rules_dir", odbc.dir() + "/rules_" + name},
                          {"log", odbc.dir() + "/" + name + ".log"},
                          {"whitelist_file", white},
                          {"blacklist_file", black}});
    }
  }

  std::string learn() const { return direct_ + "_learn"; }
  std::string block() const { return direct_ + "_block"; }
  std::string logOf(const std::string& dsn) const {
    std::ifstream in(OdbcFixture::get().dir() + "/" + dsn + ".log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string direct_;
};

INSTANTIATE_TEST_SUITE_P(
    RealDrivers, DirectParityTest,
    ::testing::Values(Backend{"sqlite", "SQLite3", false},
                      Backend{"psqlodbcw", "PostgreSQL", true},
                      Backend{"psqlodbca", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so", true}),
    [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

// An application's handles, of one ODBC version, connected to one data source.
class Application {
 public:
  Application(const Version& version, const std::string& dsn) {
    if (version.value == 0) {
      EXPECT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    } else {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
      EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                              reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version.value)),
                              0),
                SQL_SUCCESS);
    }
    EXPECT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    connectResult = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
    connectRecords = TestConnection::diagnostics(SQL_HANDLE_DBC, dbc);
  }
  ~Application() {
    if (SQL_SUCCEEDED(connectResult)) SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }

  SQLHSTMT statement() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }
  // The result of executing `sql` directly on a new statement.
  SQLRETURN execDirect(const std::string& sql) {
    SQLHSTMT stmt = statement();
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeStmt(stmt, SQL_DROP);
    return rc;
  }
  // The result of preparing `sql` and executing it once.
  SQLRETURN prepareExecute(const std::string& sql) {
    SQLHSTMT stmt = statement();
    SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
    SQLFreeStmt(stmt, SQL_DROP);
    return rc;
  }
  std::string count(const std::string& table) {
    SQLHSTMT stmt = statement();
    const std::string sql = "select count(*) from " + table;
    SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    auto rows = TestConnection::fetchAll(stmt);
    SQLFreeStmt(stmt, SQL_DROP);
    return rows.size() == 1 ? rows[0][0] : "none";
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN connectResult = SQL_ERROR;
  std::vector<Diagnostic> connectRecords;
};

// A catalog result set as text: its column names, then the column `column` of
// every row.
std::vector<std::string> resultSet(SQLHSTMT stmt, SQLRETURN rc, SQLUSMALLINT column) {
  std::vector<std::string> text = {"result " + std::to_string(rc)};
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  std::string names;
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[64] = {};
    SQLSMALLINT length, type, digits, nullable;
    SQLULEN size;
    SQLDescribeCol(stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
    names += std::string(reinterpret_cast<char*>(name)) + " ";
  }
  text.push_back(names);
  std::string values;
  for (const auto& row : TestConnection::fetchAll(stmt)) {
    values += (row.size() >= column ? row[column - 1] : "?") + " ";
  }
  text.push_back(values);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return text;
}

// The calls whose answers depend on the application's version, as text.
std::vector<std::string> versionedCalls(const Version& version, const std::string& dsn,
                                        const std::string& table) {
  std::vector<std::string> transcript;
  Application app(version, dsn);
  transcript.push_back("connect " + std::to_string(app.connectResult));
  // The application's Driver Manager puts its vendor prefix before every
  // message it collects from a driver at connect, so the real Driver
  // Manager's warning arrives as "[unixODBC][unixODBC][Driver Manager]...":
  // the message is compared without its prefixes.
  for (const Diagnostic& record : app.connectRecords) {
    transcript.push_back(record.state + " " +
                         record.message.substr(record.message.rfind(']') + 1));
  }
  if (!SQL_SUCCEEDED(app.connectResult)) return transcript;
  SQLINTEGER asked = 0;
  SQLGetEnvAttr(app.env, SQL_ATTR_ODBC_VERSION, &asked, 0, nullptr);
  transcript.push_back("version " + std::to_string(asked));

  app.execDirect("drop table " + table);
  EXPECT_EQ(app.execDirect("create table " + table + " (id integer, born date, n integer)"),
            SQL_SUCCESS);
  EXPECT_EQ(app.execDirect("insert into " + table + " values (1, '2024-01-02', 3)"),
            SQL_SUCCESS);
  // A searched UPDATE or DELETE that matches no row.
  const std::string update = "update " + table + " set n = 4 where id = 99";
  const std::string remove = "delete from " + table + " where id = 99";
  transcript.push_back("no-row update " + std::to_string(app.execDirect(update)));
  transcript.push_back("no-row delete " + std::to_string(app.execDirect(remove)));
  transcript.push_back("prepared no-row update " + std::to_string(app.prepareExecute(update)));
  transcript.push_back("prepared no-row delete " + std::to_string(app.prepareExecute(remove)));

  SQLHSTMT stmt = app.statement();
  SQLRETURN rc = SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS,
                            nullptr, 0);
  for (const std::string& line : resultSet(stmt, rc, 5)) transcript.push_back("columns " + line);
  rc = SQLGetTypeInfo(stmt, SQL_ALL_TYPES);
  for (const std::string& line : resultSet(stmt, rc, 2)) transcript.push_back("types " + line);
  // An ODBC 2 application asks for the ODBC 2 type, which the Driver Managers
  // map on the way.
  rc = SQLGetTypeInfo(stmt, version.value == 0 || version.value == SQL_OV_ODBC2 ? SQL_DATE
                                                                                 : SQL_TYPE_DATE);
  for (const std::string& line : resultSet(stmt, rc, 2)) transcript.push_back("date " + line);
  SQLFreeStmt(stmt, SQL_DROP);
  app.execDirect("drop table " + table);
  return transcript;
}

TEST_P(DirectParityTest, EveryVersionGetsTheAnswersOfADirectConnection) {
  for (const Version& version : kVersions) {
    SCOPED_TRACE(std::string("ODBC version ") + version.name);
    const std::string table = std::string("parity_") + GetParam().name;
    const auto expected = versionedCalls(version, direct_, table);
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(expected[0], version.value == SQL_OV_ODBC3_80 ? "connect 1" : "connect 0");
    for (const std::string& dsn : {learn(), block()}) {
      SCOPED_TRACE(dsn);
      EXPECT_EQ(versionedCalls(version, dsn, table), expected);
    }
  }
}

// The SQLSTATE of the first record of a statement.
std::string firstState(SQLHSTMT stmt) {
  auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
  return records.empty() ? "none" : records[0].state;
}

// A refused SQLPrepare or SQLExecDirect leaves nothing to execute: the INSERT
// prepared before it on the same handle must not run in its place, whether
// SQLExecute comes at once or after SQLCancel. The answer is the one a direct
// connection gives an SQLExecute with nothing prepared (a function sequence
// error, in the SQLSTATE of the application's version), and the log names
// only the refused statement.
TEST_P(DirectParityTest, ExecuteAfterARefusedStatementRunsNothing) {
  const std::string table = std::string("refused_") + GetParam().name;
  const std::string insert = "insert into " + table + " (n) values (5)";
  const std::string refused = "drop table " + table;
  for (const Version& version : kVersions) {
    SCOPED_TRACE(std::string("ODBC version ") + version.name);
    // Directly, an SQLExecute with nothing prepared.
    std::string expectedState;
    {
      Application direct(version, direct_);
      ASSERT_TRUE(SQL_SUCCEEDED(direct.connectResult));
      direct.execDirect("drop table " + table);
      ASSERT_EQ(direct.execDirect("create table " + table + " (n integer)"), SQL_SUCCESS);
      SQLHSTMT stmt = direct.statement();
      EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
      expectedState = firstState(stmt);
      SQLFreeStmt(stmt, SQL_DROP);
    }
    EXPECT_EQ(expectedState, version.value == SQL_OV_ODBC3 || version.value == SQL_OV_ODBC3_80
                                 ? "HY010"
                                 : "S1010");
    for (bool refuseByExecDirect : {false, true}) {
      for (bool cancelFirst : {false, true}) {
        SCOPED_TRACE(std::string(refuseByExecDirect ? "SQLExecDirect" : "SQLPrepare") +
                     " refused" + (cancelFirst ? ", SQLCancel" : ""));
        std::filesystem::remove(OdbcFixture::get().dir() + "/" + block() + ".log");
        Application app(version, block());
        ASSERT_TRUE(SQL_SUCCEEDED(app.connectResult));
        SQLHSTMT stmt = app.statement();
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
        EXPECT_EQ(app.count(table), "1");
        const SQLRETURN rc =
            refuseByExecDirect ? SQLExecDirect(stmt, (SQLCHAR*)refused.c_str(), SQL_NTS)
                               : SQLPrepare(stmt, (SQLCHAR*)refused.c_str(), SQL_NTS);
        EXPECT_EQ(rc, SQL_ERROR);
        if (cancelFirst) {
          EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
        EXPECT_EQ(firstState(stmt), expectedState);
        EXPECT_EQ(app.count(table), "1");
        // The next prepare that passes gives the handle something to run.
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
        EXPECT_EQ(app.count(table), "2");
        SQLFreeStmt(stmt, SQL_DROP);
        EXPECT_EQ(app.execDirect("delete from " + table), SQL_SUCCESS);
        const std::string log = logOf(block());
        EXPECT_NE(log.find("Unallowed word in SQL statement: " + refused), std::string::npos)
            << log;
        EXPECT_EQ(log.find("SQL Error"), std::string::npos) << log;
      }
    }
  }
}

// kestrune's own calls on the real handles under every version: the report of
// a real driver's error reads the real diagnostics (an ODBC 2 environment
// gives them ODBC 2 SQLSTATEs), and a disconnect that the SQLite driver
// refuses with 25000 while a cursor is open releases the statements and
// succeeds.
TEST_P(DirectParityTest, OwnCallsOnTheRealHandlesWorkUnderEveryVersion) {
  const std::string missing = "select n from parity_missing_table";
  for (const Version& version : kVersions) {
    SCOPED_TRACE(std::string("ODBC version ") + version.name);
    const bool odbc2 = version.value == 0 || version.value == SQL_OV_ODBC2;
    std::string realMessage;
    {
      Application direct(version, direct_);
      ASSERT_TRUE(SQL_SUCCEEDED(direct.connectResult));
      SQLHSTMT stmt = direct.statement();
      EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)missing.c_str(), SQL_NTS), SQL_ERROR);
      auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
      ASSERT_FALSE(records.empty());
      // As the log writes it: a line break becomes \x0A.
      for (char c : records[0].message) {
        realMessage += c == '\n' ? std::string("\\x0A") : std::string(1, c);
      }
      SQLFreeStmt(stmt, SQL_DROP);
    }
    std::filesystem::remove(OdbcFixture::get().dir() + "/" + block() + ".log");
    {
      Application app(version, block());
      ASSERT_TRUE(SQL_SUCCEEDED(app.connectResult));
      SQLHSTMT stmt = app.statement();
      EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)missing.c_str(), SQL_NTS), SQL_ERROR);
      EXPECT_EQ(TestConnection::diagnostics(SQL_HANDLE_STMT, stmt),
                (std::vector<Diagnostic>{{odbc2 ? "S1000" : "HY000", 1000, "SQL Error"}}));
      SQLFreeStmt(stmt, SQL_DROP);
    }
    const std::string log = logOf(block());
    EXPECT_NE(log.find("Blocked SQL Error: SQLExecDirect: Statement: " + missing + "\\x0A" +
                       realMessage),
              std::string::npos)
        << log;

    Application app(version, learn());
    ASSERT_TRUE(SQL_SUCCEEDED(app.connectResult));
    EXPECT_EQ(app.execDirect("create table parity_open (n integer)"), SQL_SUCCESS);
    EXPECT_EQ(app.execDirect("insert into parity_open values (1)"), SQL_SUCCESS);
    EXPECT_EQ(app.execDirect("insert into parity_open values (2)"), SQL_SUCCESS);
    SQLHSTMT open = app.statement();
    EXPECT_EQ(SQLExecDirect(open, (SQLCHAR*)"select n from parity_open", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(open), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(app.dbc), SQL_SUCCESS);
    app.connectResult = SQL_ERROR;  // disconnected
    Application cleanup(version, direct_);
    EXPECT_EQ(cleanup.execDirect("drop table parity_open"), SQL_SUCCESS);
  }
}

}  // namespace
