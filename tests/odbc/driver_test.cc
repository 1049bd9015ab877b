// The driver as an application sees it: through the unixODBC Driver Manager,
// with the SQLite ODBC driver and a PostgreSQL server as real data sources.
// Most cases run the same steps on a direct connection and through kestrune
// and expect the same answers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "odbc_fixture.h"
#include "postgres_server.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Fixture for the cases that take no backend parameter. SetUp only calls OdbcFixture::get(), as
// BackendTest also does, before the case makes any connection.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { OdbcFixture::get(); }
};

// A real data source: its direct data source and the kestrune one in front.
struct Backend {
  // Used for the case name suffix and to choose the PostgreSQL setup in BackendTest::SetUp.
  const char* name;
  // Data source name for a connection made without kestrune.
  const char* direct;
  // Data source name that kestrune serves in front of the one in direct.
  const char* through;
};

// gtest calls PrintTo to show a parameter in failure output; printing only the name keeps messages
// short.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Each TEST_P runs once per Backend; direct() and through() give the two data source names of the
// current one.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    OdbcFixture::get();
    // Only the postgres backend needs a server. When PostgresServer::get returns null, the reason
    // is reported and the case is skipped, not failed.
    if (std::string(GetParam().name) == "postgres") {
      std::string why;
      PostgresServer* server = PostgresServer::get(&why);
      if (server == nullptr) GTEST_SKIP() << "PostgreSQL not available: " << why;
      server->addDataSources();
    }
  }
  const char* direct() const { return GetParam().direct; }
  const char* through() const { return GetParam().through; }
};

// The name generator appends the backend name, giving case names such as
// Backends/BackendTest.CommitAndRollback/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, BackendTest,
                         ::testing::Values(Backend{"sqlite", "sqlite", "kestrune"},
                                           Backend{"postgres", "postgres",
                                                   "kestrune_postgres"}),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return std::string(info.param.name);
                         });

// Everything a small application does with a fresh table, as text.
std::vector<std::string> createInsertSelect(TestConnection& conn, const std::string& table) {
  // The transcript holds the column count, one line per column description, one line per row and
  // the update count. Comparing two transcripts compares all of these at once.
  std::vector<std::string> transcript;
  EXPECT_TRUE(conn.exec("create table " + table +
                        " (id integer primary key, name text, score real, note text)"))
      << conn.diagnostic();
  // The three rows test a null note, a semicolon inside text, a doubled quote that stores cy's,
  // and an empty string that is not null.
  EXPECT_TRUE(conn.exec("insert into " + table + " values (1, 'ann', 1.5, null)"));
  EXPECT_TRUE(conn.exec("insert into " + table + " values (2, 'bob', -2.25, 'x;y')"));
  EXPECT_TRUE(conn.exec("insert into " + table + " values (3, 'cy''s', 0, '')"));
  SQLHSTMT stmt = conn.statement();
  std::string sql = "select id, name, score, note from " + table + " order by id";
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  transcript.push_back("columns " + std::to_string(columns));
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength, type, digits, nullable;
    SQLULEN size;
    // nameLength is filled but not read; the name buffer holds up to 63 characters plus the
    // terminator.
    SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    transcript.push_back(std::string((char*)name) + " type " + std::to_string(type) +
                         " size " + std::to_string(size) + " nullable " +
                         std::to_string(nullable));
  }
  // Each row becomes one line of its values, each followed by "|", so the row's last value also
  // ends in a bar.
  for (const auto& row : TestConnection::fetchAll(stmt)) {
    std::string line;
    for (const auto& value : row) line += value + "|";
    transcript.push_back(line);
  }
  // After fetchAll has read every row, another fetch must still report SQL_NO_DATA rather than
  // start again.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = conn.statement();
  // Rows 2 and 3 match id > 1, so each connection should record "updated 2".
  sql = "update " + table + " set score = score + 1 where id > 1";
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
  // Starting at -1 makes a failed SQLRowCount show up as "updated -1" instead of a plausible
  // count.
  SQLLEN count = -1;
  SQLRowCount(stmt, &count);
  transcript.push_back("updated " + std::to_string(count));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return transcript;
}

TEST_P(BackendTest, CreateInsertSelectMatchesDirectConnection) {
  TestConnection direct, through;
  ASSERT_TRUE(direct.connect(this->direct())) << direct.diagnostic();
  ASSERT_TRUE(through.connect(this->through())) << through.diagnostic();
  // The tables need different names because both data sources reach the same database, which the
  // query of cis_direct through kestrune then checks.
  auto expected = createInsertSelect(direct, "cis_direct");
  auto actual = createInsertSelect(through, "cis_through");
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(through.query("select name from cis_direct where id = 2"), Rows{{"bob"}});
  // 9 lines: one column count, four column descriptions, three rows and one update count.
  EXPECT_EQ(expected.size(), 9u);
}

// Parameters of several C types, bound once and executed for several rows; a
// buffer length of -1 is the ODBC 2 way of binding and must work too.
Rows boundParameters(TestConnection& conn, const std::string& table) {
  EXPECT_TRUE(conn.exec("create table " + table + " (id integer, name text, score real)"));
  SQLHSTMT stmt = conn.statement();
  std::string sql = "insert into " + table + " values (?, ?, ?)";
  EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
  // Bound buffers are read at each SQLExecute, so the loop only changes id, name and score to
  // insert a new row, without binding again.
  SQLINTEGER id = 0;
  char name[32] = {};
  double score = 0;
  // SQL_NTS in nameIndicator makes the driver find the name's length by its terminating null.
  SQLLEN nameIndicator = SQL_NTS, idIndicator = 0, scoreIndicator = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                             SQL_INTEGER, 0, 0, &id, 0, &idIndicator)));
  // A column size of 31 leaves one byte of the 32-byte buffer for the terminator.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR,
                                             SQL_VARCHAR, 31, 0, name, sizeof name,
                                             &nameIndicator)));
  // SQL_SETPARAM_VALUE_MAX is the ODBC 2 buffer length for a bound value.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE,
                                             SQL_DOUBLE, 0, 0, &score,
                                             SQL_SETPARAM_VALUE_MAX, &scoreIndicator)));
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    id = i + 1;
    snprintf(name, sizeof name, "%s", names[i]);
    score = i * 0.5;
    // Only the third row gets SQL_NULL_DATA, so the inserted rows are (1, one, 0), (2, two, 0.5)
    // and (3, three, NULL).
    scoreIndicator = i == 2 ? SQL_NULL_DATA : 0;
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  stmt = conn.statement();
  sql = "select id, name, score from " + table + " where id >= ? order by id";
  EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT parameters = 0;
  SQLNumParams(stmt, &parameters);
  EXPECT_EQ(parameters, 1);
  // A value of 2 selects ids 2 and 3. A null indicator pointer means the value is never null and
  // has the fixed size of its C type.
  SQLINTEGER from = 2;
  EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                             &from, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  Rows rows = TestConnection::fetchAll(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

TEST_P(BackendTest, BoundParametersMatchDirectConnection) {
  TestConnection direct, through;
  ASSERT_TRUE(direct.connect(this->direct())) << direct.diagnostic();
  ASSERT_TRUE(through.connect(this->through())) << through.diagnostic();
  Rows expected = boundParameters(direct, "param_direct");
  EXPECT_EQ(boundParameters(through, "param_through"), expected);
  // Checking the direct rows against known values makes the case fail even if both connections
  // give the same wrong answer.
  EXPECT_EQ(expected, (Rows{{"2", "two", "0.5"}, {"3", "three", "NULL"}}));
}

// Transactions are ended by connection, by environment and by the ODBC 2 SQLTransact. Only the
// values 2 and 4 are committed.
TEST_P(BackendTest, CommitAndRollback) {
  TestConnection conn;
  ASSERT_TRUE(conn.connect(through()));
  ASSERT_TRUE(conn.exec("create table tx (n integer)"));
  // With autocommit off, each insert stays in an open transaction until SQLEndTran or SQLTransact
  // ends it.
  ASSERT_EQ(SQLSetConnectAttr(conn.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_TRUE(conn.exec("insert into tx values (1)"));
  // Rolling back removes the 1, so the count is 0.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(conn.query("select count(*) from tx"), Rows{{"0"}});
  ASSERT_TRUE(conn.exec("insert into tx values (2)"));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_TRUE(conn.exec("insert into tx values (3)"));
  // A rollback on the environment handle ends the transactions of its connections, which undoes
  // the 3.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, conn.env, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_TRUE(conn.exec("insert into tx values (4)"));
  // SQLTransact with a null environment and a connection handle acts on that connection only, so
  // the 4 is committed.
  EXPECT_EQ(SQLTransact(SQL_NULL_HENV, conn.dbc, SQL_COMMIT), SQL_SUCCESS);

  // What was committed is what another connection sees.
  TestConnection other;
  // A second connection on the direct data source shows that the commits made through kestrune
  // reached the real database.
  ASSERT_TRUE(other.connect(direct()));
  EXPECT_EQ(other.query("select n from tx order by n"), (Rows{{"2"}, {"4"}}));
}

// With columns set, SQLColumns lists the columns of cat_t; otherwise SQLTables lists tables
// matching the pattern cat_%. Catalog and schema are null in both calls.
Rows catalog(TestConnection& conn, bool columns) {
  SQLHSTMT stmt = conn.statement();
  SQLRETURN rc = columns ? SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_t", SQL_NTS,
                                      nullptr, 0)
                         : SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"cat_%", SQL_NTS,
                                     nullptr, 0);
  EXPECT_EQ(rc, SQL_SUCCESS);
  Rows rows = TestConnection::fetchAll(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

TEST_P(BackendTest, CatalogFunctionsMatchDirectConnection) {
  TestConnection direct, through;
  ASSERT_TRUE(direct.connect(this->direct())) << direct.diagnostic();
  ASSERT_TRUE(through.connect(this->through())) << through.diagnostic();
  ASSERT_TRUE(direct.exec("create table cat_t (id integer primary key, label varchar(20) not null)"));
  ASSERT_TRUE(direct.exec("create view cat_v as select label from cat_t"));
  Rows tables = catalog(direct, false);
  Rows columns = catalog(direct, true);
  // The guards expect cat_t and the view cat_v, and the two columns id and label. This keeps the
  // later comparisons from matching two empty results.
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(catalog(through, false), tables);
  EXPECT_EQ(catalog(through, true), columns);
}

TEST_P(BackendTest, DriverConnectReturnsTheApplicationsDataSource) {
  TestConnection conn;
  std::string out;
  // APP is an attribute the application adds, which the returned string must still carry.
  std::string in = std::string("DSN=") + through() + ";APP=someone;";
  ASSERT_TRUE(conn.driverConnect(in, &out)) << conn.diagnostic();
  // The application's attributes first, then the real data source's completed
  // ones without its name.
  EXPECT_EQ(out.rfind(in, 0), 0u) << out;
  // The real data source's name must not appear in the string returned to the application.
  EXPECT_EQ(out.find(std::string("DSN=") + direct() + ";"), std::string::npos) << out;
  // The search starts at position 1, so the DSN= at the start is skipped and any second DSN= fails
  // the check.
  EXPECT_EQ(out.find("DSN=", 1), std::string::npos) << out;
  // More than ten characters beyond the input show that the real driver's completed attributes
  // were appended.
  EXPECT_GT(out.size(), in.size() + 10) << out;
  EXPECT_EQ(conn.query("select 7"), Rows{{"7"}});
}

// The Unicode connect: the real data source's Unicode driver answers it too
// (psqlODBC once refused a completed-string buffer of the largest size), and
// the returned string is UTF-16, its length in characters.
TEST_P(BackendTest, UnicodeDriverConnectReturnsTheApplicationsDataSource) {
  TestConnection conn;
  const std::u16string in = u"DSN=" + std::u16string(through(), through() + strlen(through())) +
                            u";APP=\u0127;";
  // The buffer length passed to the W function counts characters, matching the 1024 SQLWCHAR of
  // out.
  SQLWCHAR out[1024] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLDriverConnectW(conn.dbc, nullptr, (SQLWCHAR*)in.c_str(), SQL_NTS, out, 1024,
                              &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << TestConnection::diagnostics(SQL_HANDLE_DBC, conn.dbc)[0].message;
  // Reading out as char16_t relies on SQLWCHAR being 16 bits wide.
  const std::u16string returned((char16_t*)out);
  EXPECT_EQ(returned.rfind(in, 0), 0u);
  // The returned length counts UTF-16 characters, not bytes, so it equals the string's size.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(returned.size()));
  EXPECT_EQ(conn.query("select 7"), Rows{{"7"}});
  SQLDisconnect(conn.dbc);
}

TEST_P(BackendTest, RealDriverErrorsReachTheApplicationUnchanged) {
  TestConnection direct, through;
  ASSERT_TRUE(direct.connect(this->direct())) << direct.diagnostic();
  ASSERT_TRUE(through.connect(this->through())) << through.diagnostic();
  // The three statements give a missing table, a syntax error and an incomplete statement.
  for (const char* sql : {"select * from no_such_table", "selec 1", "insert into"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(direct.exec(sql));
    EXPECT_FALSE(through.exec(sql));
    // The direct connection must report at least one record, so the comparison is never between
    // two empty lists.
    ASSERT_FALSE(direct.lastDiagnostics().empty());
    EXPECT_EQ(through.lastDiagnostics(), direct.lastDiagnostics());
  }
}

// The string passed on is never cut: cut at a fixed size, a long attribute
// before the data source's name once left "lcs_other" of "lcs_otherX", and
// the connection reached a data source the configuration did not name. A
// string too long for any connect is refused, and says why.
TEST_F(DriverTest, LongConnectionStringsReachTheNamedDataSourceOrAreRefused) {
  OdbcFixture& odbc = OdbcFixture::get();
  // The two source names differ only in their final X. Each database stores its own name in table
  // which, so a query shows which source a connection reached.
  for (const char* name : {"lcs_other", "lcs_otherX"}) {
    odbc.addDataSource(name, "SQLite3", {{"Database", odbc.dir() + "/" + name + ".db"}});
    TestConnection direct;
    ASSERT_TRUE(direct.connect(name)) << direct.diagnostic();
    ASSERT_TRUE(direct.exec("create table which (name text)"));
    ASSERT_TRUE(direct.exec(std::string("insert into which values ('") + name + "')"));
  }
  // The first key of kestruneKeys names the target data source; the missing-source case changes
  // the same key.
  auto keys = odbc.kestruneKeys();
  keys[0].second = "lcs_otherX";
  odbc.addDataSource("lcs_kp", "Kestrune", keys);

  // "UID=" + 2030 + ";DSN=lcs_otherX;" puts the 2048th byte inside the name.
  TestConnection conn;
  std::string out;
  ASSERT_TRUE(conn.driverConnect("UID=" + std::string(2030, 'u') + ";DSN=lcs_kp", &out))
      << conn.diagnostic();
  // The answer lcs_otherX shows that the full name arrived, not its first nine characters.
  EXPECT_EQ(conn.query("select name from which"), Rows{{"lcs_otherX"}});
  // The returned string begins with the application's input followed by ";".
  EXPECT_EQ(out.rfind("UID=" + std::string(2030, 'u') + ";DSN=lcs_kp;", 0), 0u);

  TestConnection tooLong;
  // "DSN=lcs_kp;UID=" plus 32760 characters is longer than the 32767 the message names.
  EXPECT_FALSE(tooLong.driverConnect("DSN=lcs_kp;UID=" + std::string(32760, 'u'), &out));
  ASSERT_FALSE(tooLong.lastDiagnostics().empty());
  // 08001 is the state kestrune gives for the refused connect; the message must give the reason.
  EXPECT_EQ(tooLong.lastDiagnostics()[0].state, "08001");
  EXPECT_NE(tooLong.lastDiagnostics()[0].message.find("more than the 32767 a connection string "
                                                      "can hold"),
            std::string::npos)
      << tooLong.diagnostic();
}

// A returned connection string cut to the application's buffer is said to
// be cut (01004), and its full length given.
TEST_F(DriverTest, CutReturnedConnectionStringIsSuccessWithInfo) {
  // The loop covers a single data source.
  for (const char* dsn : {"kestrune"}) {
    TestConnection conn;
    const std::string in = std::string("DSN=") + dsn;
    // A 10-byte buffer takes 9 characters and a terminator, so any returned string longer than
    // that is cut. length must then report the full length, above 10.
    SQLCHAR out[10];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnect(conn.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out,
                                    sizeof out, &length, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(strlen((char*)out), 9u);
    EXPECT_GT(length, 10);
    std::vector<Diagnostic> records = TestConnection::diagnostics(SQL_HANDLE_DBC, conn.dbc);
    ASSERT_FALSE(records.empty());
    // 01004 is the ODBC state for string data cut on the right.
    EXPECT_EQ(records[0].state, "01004");
    SQLDisconnect(conn.dbc);
  }
}

// Eight threads test black and white lists at once, outside the rules
// directory's lock (the sanitizer pass runs this under ThreadSanitizer): each
// statement still gets its own answer.
TEST_F(DriverTest, ThreadsTestBlackAndWhiteListsAtOnce) {
  OdbcFixture& odbc = OdbcFixture::get();
  const std::string black = odbc.dir() + "/threads.black";
  const std::string white = odbc.dir() + "/threads.white";
  FILE* f = fopen(black.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Blacklist rules: the word drop in any letter case, and a semicolon followed later by --.
  fputs("(?i)\\bdrop\\b\n;.*--\n", f);
  fclose(f);
  f = fopen(white.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Whitelist rules: two anchored patterns, so a statement must match one of them exactly.
  fputs("^select [0-9]+ as listed$\n^select '[a-z]+' as word$\n", f);
  fclose(f);
  auto keys = odbc.kestruneKeys();
  // The second key set to "2" (Block) makes a statement that fails the lists refused, so exec
  // returns false.
  keys[1].second = "2";  // Block
  // Each case gets its own rules directory, created before the data source is used.
  keys[2].second = odbc.dir() + "/rules_threads";
  std::filesystem::create_directories(keys[2].second);
  keys[3].second = odbc.dir() + "/threads.log";
  keys.push_back({"blacklist_file", black});
  keys.push_back({"whitelist_file", white});
  odbc.addDataSource("kestrune_lists", "Kestrune", keys);

  // wrong counts every result that differs from the expected one on any thread. It is atomic
  // because all eight threads increment it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      TestConnection conn;
      if (!conn.connect("kestrune_lists")) {
        ++wrong;
        return;
      }
      for (int n = 0; n < 40; ++n) {
        // Numbers are unique per thread: thread 3 in iteration 7 runs "select 307 as listed".
        const std::string number = std::to_string(t * 100 + n);
        // Statements matching a whitelist pattern must pass. A statement containing drop, or one
        // matching no whitelist pattern, must be refused.
        if (!conn.exec("select " + number + " as listed")) ++wrong;
        if (!conn.exec("select 'abc' as word")) ++wrong;
        if (conn.exec("select " + number + " as drop")) ++wrong;
        if (conn.exec("select " + number + " as unlisted")) ++wrong;
      }
    });
  }
  // All threads are joined before wrong is read, so every increment is counted.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DriverTest, MissingTargetDataSourceIsTheRealDriverManagersError) {
  auto keys = OdbcFixture::get().kestruneKeys();
  // A target name that no data source uses; the Driver Manager's IM002 (data source not found)
  // must reach the application.
  keys[0].second = "no_such_source";
  OdbcFixture::get().addDataSource("kestrune_nowhere", "Kestrune", keys);
  TestConnection conn;
  EXPECT_FALSE(conn.connect("kestrune_nowhere"));
  ASSERT_FALSE(conn.lastDiagnostics().empty());
  EXPECT_EQ(conn.lastDiagnostics()[0].state, "IM002") << conn.diagnostic();
}

// An application may leave statements open, even with a result pending; the
// disconnect frees them, and the handles can be connected again.
TEST_P(BackendTest, DisconnectFreesStatementsTheApplicationLeftOpen) {
  TestConnection conn;
  // The second round connects the same handles again after the disconnect at the end of the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(conn.connect(through())) << conn.diagnostic();
    // Results are not checked, so the second round's create and extra inserts are harmless. Each
    // statement fetches only one row.
    conn.exec("create table if not exists open_t (n integer)");
    conn.exec("insert into open_t values (1), (2), (3)");
    // Three statements are each left with an open cursor after one fetch.
    for (int i = 0; i < 3; ++i) {
      SQLHSTMT stmt = conn.statement();
      ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select n from open_t", SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    }
    // One more statement is prepared but never executed, then left open as well.
    SQLHSTMT prepared = conn.statement();
    ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"select n from open_t where n > ?", SQL_NTS),
              SQL_SUCCESS);
    // SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO as well. On failure, the message shows how many
    // diagnostic records the connection holds.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(conn.dbc)))
        << TestConnection::diagnostics(SQL_HANDLE_DBC, conn.dbc).size();
  }
}

// A disconnect refused for an open transaction (SQLite: 25000) leaves the
// connection and its statements as on a direct connection: the prepared
// statement still runs, and the disconnect goes through once the transaction
// ended and the statement was freed.
std::vector<std::string> refusedDisconnect(const char* dsn, const std::string& table) {
  std::vector<std::string> transcript;
  // Each step records the call's return code and the SQLSTATE of each record on the given handle,
  // for example "disconnect in a transaction -1 25000".
  auto step = [&](const std::string& what, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
    std::string line = what + " " + std::to_string(rc);
    for (const Diagnostic& d : TestConnection::diagnostics(type, h)) line += " " + d.state;
    transcript.push_back(line);
  };
  TestConnection conn;
  EXPECT_TRUE(conn.connect(dsn)) << conn.diagnostic();
  EXPECT_TRUE(conn.exec("create table " + table + " (n integer)"));
  EXPECT_EQ(SQLSetConnectAttr(conn.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  EXPECT_TRUE(conn.exec("insert into " + table + " values (1)"));
  SQLHSTMT prepared = conn.statement();
  std::string sql = "select count(*) from " + table;
  EXPECT_EQ(SQLPrepare(prepared, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
  // With autocommit off and an uncommitted insert, the disconnect fails with SQL_ERROR (-1).
  step("disconnect in a transaction", SQLDisconnect(conn.dbc), SQL_HANDLE_DBC, conn.dbc);
  step("execute", SQLExecute(prepared), SQL_HANDLE_STMT, prepared);
  // The count is 1 because the transaction sees its own insert.
  for (const auto& row : TestConnection::fetchAll(prepared)) transcript.push_back(row[0]);
  step("close", SQLFreeStmt(prepared, SQL_CLOSE), SQL_HANDLE_STMT, prepared);
  step("rollback", SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_ROLLBACK), SQL_HANDLE_DBC,
       conn.dbc);
  // Diagnostics are read from the connection, because the statement handle is gone once it is
  // freed.
  step("free", SQLFreeHandle(SQL_HANDLE_STMT, prepared), SQL_HANDLE_DBC, conn.dbc);
  // With the transaction ended and no statement left, the disconnect now succeeds.
  step("disconnect", SQLDisconnect(conn.dbc), SQL_HANDLE_DBC, conn.dbc);
  return transcript;
}

TEST_F(DriverTest, RefusedDisconnectKeepsTheStatementsAsADirectConnection) {
  auto expected = refusedDisconnect("sqlite", "refused_direct");
  // The direct transcript is pinned; 0 is SQL_SUCCESS.
  EXPECT_EQ(expected, (std::vector<std::string>{"disconnect in a transaction -1 25000",
                                                "execute 0", "1", "close 0", "rollback 0",
                                                "free 0", "disconnect 0"}));
  EXPECT_EQ(refusedDisconnect("kestrune", "refused_through"), expected);
}

TEST_P(BackendTest, EightThreadsConnectAndQuery) {
  {
    // The setup connection lives in its own scope, so it is closed before the threads start.
    TestConnection setup;
    ASSERT_TRUE(setup.connect(through()));
    ASSERT_TRUE(setup.exec("create table if not exists threads_t (n integer)"));
    ASSERT_TRUE(setup.exec("insert into threads_t values (42)"));
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each iteration makes a fresh connection, so there are 800 connects and disconnects, 8
    // threads times 100 each, and good must reach 800.
    threads.emplace_back([this, t, &good] {
      for (int i = 0; i < 100; ++i) {
        TestConnection conn;
        if (!conn.connect(through())) {
          // Returning early stops that thread's remaining iterations, so good also falls short of
          // 800.
          ADD_FAILURE() << "thread " << t << ": " << conn.diagnostic();
          return;
        }
        if (conn.query("select n from threads_t") == Rows{{"42"}}) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 800);
}

bool driverLoaded() {
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, and never
  // loads it. dlclose drops the reference this call took.
  void* handle = dlopen(OdbcFixture::get().driverPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// With DontDLClose=0 the Driver Manager unloads the driver at the last
// disconnect; loading it again must work every time.
TEST_F(DriverTest, LoadAndUnloadThreeTimes) {
  // A driver already loaded in this process would make the unload checks fail for reasons outside
  // this case.
  if (driverLoaded()) {
    GTEST_SKIP() << "an earlier case of this process loaded the driver: run this case in a "
                    "process of its own (ctest does)";
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect("kestrune_unload")) << conn.diagnostic();
      EXPECT_TRUE(driverLoaded());
      EXPECT_EQ(conn.query("select 1 + " + std::to_string(round)),
                Rows{{std::to_string(1 + round)}});
      // The statement is left with a pending result, so the last disconnect and the unload happen
      // with a statement the application never freed.
      SQLHSTMT left = conn.statement();
      SQLExecDirect(left, (SQLCHAR*)"select 1", SQL_NTS);
    }
    // With the scope's connection gone, no connection remains, so the Driver Manager should have
    // unloaded the driver.
    EXPECT_FALSE(driverLoaded());
  }
}

// An ODBC 2 application: the Driver Manager maps its calls, and may call the
// driver's ODBC 2 entry points. Its answers match a direct connection's. It
// asks for ODBC 2 either by SQLAllocEnv or by setting the version itself.
std::vector<std::string> odbcTwoApplication(const char* dsn, bool setsVersion) {
  std::vector<std::string> transcript;
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  // Both ways of asking for ODBC 2 must give the same transcript.
  if (setsVersion) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
              SQL_SUCCESS);
  } else {
    EXPECT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  // The connect's own result, warnings included: the Driver Manager warns
  // when the driver's environment answers another version than it set.
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0);
  transcript.push_back("connect " + std::to_string(rc));
  // Each diagnostic record adds a line; the expected three-line transcript allows none.
  for (const Diagnostic& record : TestConnection::diagnostics(SQL_HANDLE_DBC, dbc)) {
    transcript.push_back(record.state + " " + record.message);
  }
  EXPECT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select 5", SQL_NTS), SQL_SUCCESS);
  for (const auto& row : TestConnection::fetchAll(stmt)) transcript.push_back(row[0]);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // The failing statement posts the record that SQLError then reads.
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select * from nowhere", SQL_NTS), SQL_ERROR);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[256] = {};
  SQLSMALLINT length = 0;
  // Given a non-null statement handle, SQLError returns that statement's record.
  EXPECT_EQ(SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length),
            SQL_SUCCESS);
  transcript.push_back(std::string((char*)state) + " " + std::to_string(native) + " " +
                       (char*)message);
  // SQLError removes each record it returns, so the single error gives exactly one record and the
  // next call finds none.
  EXPECT_EQ(SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length),
            SQL_NO_DATA);
  EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
  // SQL_DROP is the ODBC 2 way of freeing the statement handle.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  return transcript;
}

TEST_P(BackendTest, OdbcTwoApplicationMatchesDirectConnection) {
  for (bool setsVersion : {false, true}) {
    SCOPED_TRACE(setsVersion ? "SQLSetEnvAttr(SQL_OV_ODBC2)" : "SQLAllocEnv");
    auto expected = odbcTwoApplication(direct(), setsVersion);
    // The three lines are the connect result, the fetched 5 and the error record.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[0], "connect 0");
    EXPECT_EQ(expected[1], "5");
    EXPECT_EQ(odbcTwoApplication(through(), setsVersion), expected);
  }
}

}  // namespace
