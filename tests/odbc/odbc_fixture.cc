/*
 * Sets up the process's ODBC test environment and wraps one application connection to it.
 * OdbcFixture::get() builds a single fixture on first use. That fixture makes a mkdtemp folder
 * with odbcinst.ini and odbc.ini, points ODBCSYSINI, ODBCINI and HOME into it, and makes unixODBC
 * read its system files once before tests start threads. addDataSource() records each section in
 * sectionOrder_ (file order and driver) and sections_ (keys), then rewrites the whole odbc.ini.
 * TestConnection calls get() before allocating its ODBC 3 environment and connection; its helpers
 * copy a failed call's diagnostic records for diagnostic().
 */
#include "odbc_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef KESTRUNE_DRIVER_PATH
#error "KESTRUNE_DRIVER_PATH must name the built libkestrune.so"
#endif

namespace {

// Absolute paths written as the Driver= lines of the SQLite3 and PostgreSQL entries in
// odbcinst.ini.
constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr const char* kPostgresDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // The stream state is checked after the write, so either a failed open or a failed write throws.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

OdbcFixture& OdbcFixture::get() {
  // A function-local static is built once, even when first called from several threads, and
  // destroyed at exit, which removes the folder.
  static OdbcFixture fixture;
  return fixture;
}

OdbcFixture::OdbcFixture() {
  // The installer library comes and goes with the driver libraries that use
  // it; its caches would then look lost to a leak checker at exit. Held for
  // the process's life, they stay reachable.
  void* installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  // mkdtemp rewrites the XXXXXX in place, so the array then holds the created folder's path.
  char pattern[] = "/tmp/kestrune_odbc.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  std::filesystem::create_directory(rulesDir());
  std::string driver = driverPath();
  writeFile(dir_ + "/odbcinst.ini",
            "[Kestrune]\nDriver=" + driver + "\n\n"
            "[KestruneUnload]\nDriver=" + driver + "\nDontDLClose=0\n\n"
            "[SQLite3]\nDriver=" + std::string(kSqliteDriver) + "\nThreading=2\n\n"
            "[PostgreSQL]\nDriver=" + std::string(kPostgresDriver) + "\n");
  // Each call rewrites odbc.ini, so after these three it lists sqlite, kestrune and
  // kestrune_unload in that order.
  addDataSource("sqlite", "SQLite3", {{"Database", databasePath()}});
  addDataSource("kestrune", "Kestrune", kestruneKeys());
  addDataSource("kestrune_unload", "KestruneUnload", kestruneKeys());
  // Overwrite is 1, so any ODBCSYSINI or ODBCINI inherited from the caller is replaced.
  setenv("ODBCSYSINI", dir_.c_str(), 1);
  setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  // This process and the programs it starts keep their files (a file
  // dialog's settings, say) in a home folder of their own, not in the
  // user's; the desktop's folders for settings and cache follow it.
  const std::string home = dir_ + "/home";
  std::filesystem::create_directory(home);
  setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) unsetenv(name);
  // unixODBC notes the folder of its system files at their first reading, in
  // a static buffer and without a lock, both in the Driver Manager and in the
  // installer library: read them once here, before tests start threads that
  // connect at once.
  SQLHENV env = SQL_NULL_HENV;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[64], description[64];
    SQLSMALLINT nameLength, descriptionLength;
    // Fetching the first data source is enough to make the Driver Manager read its system files;
    // the result is ignored.
    SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &nameLength, description,
                   sizeof description, &descriptionLength);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  using ReadProfile = int (*)(const char*, const char*, const char*, char*, int, const char*);
  // Looked up through the handle kept above; when the installer library did not load, this step is
  // skipped.
  auto readProfile = installer != nullptr ? reinterpret_cast<ReadProfile>(
                                                dlsym(installer, "SQLGetPrivateProfileString"))
                                          : nullptr;
  if (readProfile != nullptr) {
    char value[64];
    // Reading any key makes the installer library read its files now; the value itself is not
    // used.
    readProfile("sqlite", "Driver", "", value, sizeof value, "odbc.ini");
  }
}

OdbcFixture::~OdbcFixture() {
  // Setting KESTRUNE_KEEP_TEST_DIR to any value keeps the folder for inspection.
  if (getenv("KESTRUNE_KEEP_TEST_DIR") != nullptr) return;
  // The error_code overload reports failures instead of throwing, so removal at exit cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string OdbcFixture::driverPath() const { return KESTRUNE_DRIVER_PATH; }

std::vector<std::pair<std::string, std::string>> OdbcFixture::kestruneKeys() const {
  // Callers copy this list and change single entries, as PostgresServer does with "url".
  return {{"url", "sqlite"}, {"mode", "0"}, {"rules_dir", rulesDir()}, {"log", logPath()}};
}

void OdbcFixture::addDataSource(
    const std::string& name, const std::string& driver,
    const std::vector<std::pair<std::string, std::string>>& keys) {
  // Checked before operator[], which would insert the name and make every section look known.
  bool known = sections_.count(name) != 0;
  sections_[name] = keys;
  if (known) {
    // A replaced section keeps its place in the file; only its driver changes.
    for (auto& entry : sectionOrder_) {
      if (entry.first == name) entry.second = driver;
    }
  } else {
    sectionOrder_.emplace_back(name, driver);
  }
  // The whole file is written from both maps each time, never appended to.
  writeOdbcIni();
}

void OdbcFixture::writeOdbcIni() {
  std::string text;
  for (const auto& [name, driver] : sectionOrder_) {
    text += "[" + name + "]\nDriver=" + driver + "\n";
    for (const auto& [key, value] : sections_[name]) text += key + "=" + value + "\n";
    text += "\n";
  }
  std::string path = dir_ + "/odbc.ini";
  writeFile(path, text);
  // The installer library may cache a profile by its modification time, in
  // whole seconds: give every version of the file a time of its own.
  struct timespec times[2];
  // Each generation moves the stamp one second further. For example, with time() at 1000, the
  // first write gets 1001 and the second 1002, even within the same second, so times can run ahead
  // of the clock.
  times[0].tv_sec = times[1].tv_sec = time(nullptr) + (++iniGeneration_);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // Access and modification times are both set from times; nanoseconds are zero.
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TestConnection::TestConnection() {
  // Makes sure the environment variables point at the fixture's files before the Driver Manager is
  // first used.
  OdbcFixture::get();
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
}

TestConnection::~TestConnection() {
  // Disconnecting comes before freeing the connection, and the connection is freed before its
  // environment.
  disconnect();
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

bool TestConnection::connect(const std::string& dsn) {
  // No user or password is passed; whatever the data source needs comes from its odbc.ini section.
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
  if (!SQL_SUCCEEDED(rc)) {
    keepDiagnostics(SQL_HANDLE_DBC, dbc);
    return false;
  }
  connected_ = true;
  return true;
}

bool TestConnection::driverConnect(const std::string& in, std::string* out) {
  SQLCHAR buffer[4096];
  SQLSMALLINT length = 0;
  // No window handle is needed with SQL_DRIVER_NOPROMPT; the completed string comes back
  // null-terminated in buffer.
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buffer,
                                  sizeof buffer, &length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    keepDiagnostics(SQL_HANDLE_DBC, dbc);
    return false;
  }
  connected_ = true;
  if (out != nullptr) *out = reinterpret_cast<char*>(buffer);
  return true;
}

void TestConnection::disconnect() {
  // A no-op when not connected, so the destructor may call it after a failed or repeated
  // disconnect.
  if (!connected_) return;
  SQLDisconnect(dbc);
  connected_ = false;
}

SQLHSTMT TestConnection::statement() {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // On failure stmt stays SQL_NULL_HSTMT, which exec() and query() test for.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    keepDiagnostics(SQL_HANDLE_DBC, dbc);
  }
  return stmt;
}

bool TestConnection::exec(const std::string& sql) {
  SQLHSTMT stmt = statement();
  if (stmt == SQL_NULL_HSTMT) return false;
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
  // SQL_NO_DATA also counts as success, for example an UPDATE or DELETE that matches no rows.
  bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!ok) keepDiagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

std::vector<std::vector<std::string>> TestConnection::query(const std::string& sql) {
  SQLHSTMT stmt = statement();
  if (stmt == SQL_NULL_HSTMT) return {};
  std::vector<std::vector<std::string>> rows;
  if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
    rows = fetchAll(stmt);
  } else {
    keepDiagnostics(SQL_HANDLE_STMT, stmt);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

std::vector<std::vector<std::string>> TestConnection::fetchAll(SQLHSTMT stmt) {
  std::vector<std::vector<std::string>> rows;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  // Ends at SQL_NO_DATA after the last row, or at the first fetch error.
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char buffer[1024];
      SQLLEN indicator = 0;
      // Each column is read once as text into 1024 bytes; a null gives the text "NULL", so it
      // looks the same as the string NULL.
      SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      row.push_back(indicator == SQL_NULL_DATA ? "NULL" : std::string(buffer));
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Diagnostic> TestConnection::diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> records;
  // Records are numbered from 1; the loop stops at the first number SQLGetDiagRec does not return
  // successfully, normally SQL_NO_DATA past the last one.
  for (SQLSMALLINT record = 1;; ++record) {
    // Five characters of SQLSTATE plus the terminator.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message,
                                     sizeof message, &length))) {
      break;
    }
    records.push_back({reinterpret_cast<char*>(state), native,
                       reinterpret_cast<char*>(message)});
  }
  return records;
}

void TestConnection::keepDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  // Replaces the previous failure's records; each becomes one line "state native message", for
  // example "HY000 0 text".
  lastRecords_ = diagnostics(type, handle);
  lastDiagnostic_.clear();
  for (const Diagnostic& d : lastRecords_) {
    lastDiagnostic_ += d.state + " " + std::to_string(d.native) + " " + d.message + "\n";
  }
}
