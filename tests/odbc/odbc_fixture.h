// Test data sources for ODBC tests, through the real unixODBC Driver Manager.
//
//   OdbcFixture& odbc = OdbcFixture::get();   // once, before any ODBC call
//   TestConnection conn;
//   ASSERT_TRUE(conn.connect("kestrune")) << conn.diagnostic();
//   auto rows = conn.query("select a, b from t");
//
// OdbcFixture::get() makes a temporary folder with its own odbcinst.ini and
// odbc.ini and points ODBCSYSINI and ODBCINI at them (unixODBC reads those
// paths once per process, so there is one fixture per process; the folder is
// removed at exit), and HOME at <dir>/home, for this process and the programs
// it starts. It offers these data sources:
//   "sqlite"          the SQLite ODBC driver over <dir>/test.db: the real data
//                     source, and what a direct connection uses
//   "kestrune"        the freshly built driver (KESTRUNE_DRIVER_PATH), "url"
//                     naming "sqlite", in Learn mode (mode 0) with rules in
//                     <dir>/rules and its log in <dir>/kestrune.log, so every
//                     statement passes
//   "kestrune_unload" the same through the driver entry "KestruneUnload",
//                     which has DontDLClose=0: the Driver Manager unloads the
//                     driver at the last disconnect
// addDataSource() adds more (for example a kestrune data source in Block mode
// or one whose "url" names a PostgreSQL server). kestrune's entries never set
// Threading=3, under which the Driver Manager holds one lock across every
// driver call and the driver's own calls into it would hang. The SQLite
// driver's entry sets Threading=2: that driver corrupts its heap when threads
// allocate statements on one connection at once (seen directly as through
// kestrune), and a lock per connection still lets SQLCancel through.
//
// Run every test process that uses this under `timeout`: a hang is silent.
#ifndef KESTRUNE_TESTS_ODBC_ODBC_FIXTURE_H_
#define KESTRUNE_TESTS_ODBC_ODBC_FIXTURE_H_

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class OdbcFixture {
 public:
  // The process's fixture, created at the first call.
  static OdbcFixture& get();

  // Adds (or replaces) the odbc.ini section `name` with `Driver=driver` and
  // `keys` in order. Takes effect for the next connect.
  void addDataSource(const std::string& name, const std::string& driver,
                     const std::vector<std::pair<std::string, std::string>>& keys);

  // The keys of the standard "kestrune" data source (url, mode, rules_dir,
  // log), to start a variant from.
  std::vector<std::pair<std::string, std::string>> kestruneKeys() const;

  const std::string& dir() const { return dir_; }
  std::string driverPath() const;
  std::string databasePath() const { return dir_ + "/test.db"; }
  std::string logPath() const { return dir_ + "/kestrune.log"; }
  std::string rulesDir() const { return dir_ + "/rules"; }

 private:
  OdbcFixture();
  ~OdbcFixture();
  void writeOdbcIni();

  std::string dir_;
  std::vector<std::pair<std::string, std::string>> sectionOrder_;  // name, driver
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections_;
  int iniGeneration_ = 0;
};

// One diagnostic record as the application reads it.
struct Diagnostic {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

// An ODBC 3 environment and connection of the application, with small
// helpers; everything is freed by the destructor (statements included).
class TestConnection {
 public:
  TestConnection();
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  // SQLConnect to `dsn`; false with diagnostic() set on failure.
  bool connect(const std::string& dsn);
  // SQLDriverConnect with `in`; the completed string goes to `*out`.
  bool driverConnect(const std::string& in, std::string* out);
  void disconnect();

  // Executes `sql` on a new statement and frees it; false with diagnostic()
  // set on failure.
  bool exec(const std::string& sql);
  // Executes `sql` and fetches every row, each column as text ("NULL" for
  // null); on failure an empty result and diagnostic() set.
  std::vector<std::vector<std::string>> query(const std::string& sql);
  // Reads all rows of an executed statement as query() does.
  static std::vector<std::vector<std::string>> fetchAll(SQLHSTMT stmt);

  // A new statement on this connection (freed with the connection unless the
  // test frees it).
  SQLHSTMT statement();

  // The diagnostics of `handle` (of `type`), all records.
  static std::vector<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle);
  // The last failure's records, as text.
  const std::string& diagnostic() const { return lastDiagnostic_; }
  const std::vector<Diagnostic>& lastDiagnostics() const { return lastRecords_; }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

 private:
  void keepDiagnostics(SQLSMALLINT type, SQLHANDLE handle);
  bool connected_ = false;
  std::string lastDiagnostic_;
  std::vector<Diagnostic> lastRecords_;
};

#endif  // KESTRUNE_TESTS_ODBC_ODBC_FIXTURE_H_
