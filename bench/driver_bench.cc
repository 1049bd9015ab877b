// Statements per second through kestrune against the same statements on a
// direct connection to the SQLite data source, both through the unixODBC
// Driver Manager, for statements of several shapes: a small indexed SELECT
// (execute, fetch one row, close), a 10 KB multi-row INSERT with 1,000
// literals, a 10 KB SELECT with an IN list of 1,500 numbers, a SELECT of one
// 4 MB text literal, a short SELECT that has no rule but that the white
// list admits, and the small SELECT of a Unicode application (SQLExecDirectW,
// in a UTF-8 locale) with two letters beyond ASCII, which the Driver Manager
// converts for the SQLite driver on a direct connection and kestrune converts
// itself. Each line also gives the minor page faults per statement of
// the whole process, which a fresh page per statement shows up in.
//
// The two connections are measured alternately in one run, in pairs whose
// order flips, so that drift of the machine (caches, frequency, other load)
// falls on both; the result is the median over the pairs. kestrune runs in
// Block mode with each statement's rule already learnt: every statement is
// normalised, looked up in the rule cache and matched before it goes on, as
// in production.
//
//   driver_bench [pairs] [SELECTs per run]      (defaults: 11, 20000; the
//                                               10 KB statements run a
//                                               twentieth, the 4 MB one a
//                                               thousandth)
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "odbc_fixture.h"

namespace {

constexpr int kRows = 1000;

[[noreturn]] void failed(SQLHSTMT stmt) {
  auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
  fprintf(stderr, "statement failed: %s\n", records.empty() ? "?" : records[0].message.c_str());
  exit(1);
}

struct Session {
  explicit Session(const char* dsn) {
    if (!conn.connect(dsn)) {
      fprintf(stderr, "connect %s: %s\n", dsn, conn.diagnostic().c_str());
      exit(1);
    }
    stmt = conn.statement();
  }
  TestConnection conn;
  SQLHSTMT stmt;
};

// One statement: execute, fetch its one row, read a column, close.
void selectOne(SQLHSTMT stmt, int id) {
  char sql[96];
  snprintf(sql, sizeof sql, "select id, name from bench_t where id = %d", id);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLFetch(stmt))) {
    failed(stmt);
  }
  char name[32];
  SQLLEN indicator;
  SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &indicator);
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// selectOne as a Unicode application runs it, with a literal beyond ASCII.
void selectOneWide(SQLHSTMT stmt, int id) {
  std::u16string sql = u"select id, name from bench_t where name <> '\u00e9\u0127' and id = ";
  for (char digit : std::to_string(id)) sql += static_cast<char16_t>(digit);
  if (!SQL_SUCCEEDED(SQLExecDirectW(stmt, (SQLWCHAR*)sql.c_str(), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLFetch(stmt))) {
    failed(stmt);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// A multi-row INSERT of 9,955 bytes with 1,000 literals, 200 rows of five.
// The rows replace themselves, so the table keeps its size however often it
// runs.
const std::string& bigInsert() {
  static const std::string sql = [] {
    std::string s = "insert or replace into bench_ins (id, qty, sku, price, note) values ";
    for (int row = 0; row < 200; ++row) {
      if (row) s += ",\n";
      s += "(" + std::to_string(100000 + row) + ", " + std::to_string(row % 9 + 1) + ", 'SKU-" +
           std::to_string(row * 7919 % 100000) + "', " + std::to_string(row % 1000) + "." +
           std::to_string(row % 100) + ", 'delivered n" + std::to_string(row % 13) + "')";
    }
    return s;
  }();
  return sql;
}

void insertRows(SQLHSTMT stmt, int) {
  const std::string& sql = bigInsert();
  SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data()));
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, text, static_cast<SQLINTEGER>(sql.size())))) failed(stmt);
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// Executes `sql`, fetches its one row and closes.
void selectRow(SQLHSTMT stmt, const std::string& sql) {
  SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data()));
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, text, static_cast<SQLINTEGER>(sql.size()))) ||
      !SQL_SUCCEEDED(SQLFetch(stmt))) {
    failed(stmt);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// A SELECT of 10,501 bytes whose IN list holds 1,500 numbers.
const std::string& inList() {
  static const std::string sql = [] {
    std::string s = "select count(*) from bench_t where id in (";
    for (int k = 0; k < 1500; ++k) s += (k ? "," : "") + std::to_string(100000 + k * 7 % 1000);
    return s + ")";
  }();
  return sql;
}

void selectInList(SQLHSTMT stmt, int) { selectRow(stmt, inList()); }

// A SELECT of one text literal of 4 MB.
const std::string& longLiteral() {
  static const std::string sql = "select length('" + std::string(4 << 20, 'x') + "')";
  return sql;
}

void selectLongLiteral(SQLHSTMT stmt, int) { selectRow(stmt, longLiteral()); }

// "SELECT <n>": no rule is learnt for it, the white list admits it.
void selectNumber(SQLHSTMT stmt, int id) { selectRow(stmt, "SELECT " + std::to_string(id)); }

using Statement = void (*)(SQLHSTMT, int);

long minorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Seconds for `count` statements; adds their minor page faults to `faults`.
double run(SQLHSTMT stmt, Statement statement, int count, long* faults = nullptr) {
  const long faultsBefore = minorFaults();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) statement(stmt, 1 + i % kRows);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (faults != nullptr) *faults += minorFaults() - faultsBefore;
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Measures `statement` on both connections in `pairs` alternating pairs of
// `count` statements each and prints the rates and the median time ratio.
void compare(const char* name, Statement statement, Session& direct, Session& through, int pairs,
             int count) {
  run(direct.stmt, statement, count / 4);  // warm both paths up
  run(through.stmt, statement, count / 4);
  std::vector<double> directRates, throughRates, ratios;
  long directFaults = 0, throughFaults = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    double directSeconds, throughSeconds;
    if (pair % 2 == 0) {
      directSeconds = run(direct.stmt, statement, count, &directFaults);
      throughSeconds = run(through.stmt, statement, count, &throughFaults);
    } else {
      throughSeconds = run(through.stmt, statement, count, &throughFaults);
      directSeconds = run(direct.stmt, statement, count, &directFaults);
    }
    directRates.push_back(count / directSeconds);
    throughRates.push_back(count / throughSeconds);
    ratios.push_back(throughSeconds / directSeconds);
    printf("%s pair %2d: direct %9.0f stmt/s, kestrune %9.0f stmt/s, ratio %.3f\n", name, pair + 1,
           directRates.back(), throughRates.back(), ratios.back());
  }
  double ratio = median(ratios);
  printf("%s: median of %d pairs of %d statements:\n", name, pairs, count);
  printf("  direct    %9.0f statements/s\n", median(directRates));
  printf("  kestrune  %9.0f statements/s\n", median(throughRates));
  printf("  time ratio kestrune/direct %.3f (overhead %+.1f%%)\n", ratio, (ratio - 1) * 100);
  const double statements = static_cast<double>(pairs) * count;
  printf("  minor page faults per statement: direct %.2f, kestrune %.2f\n", directFaults / statements,
         throughFaults / statements);
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? atoi(argv[1]) : 11;
  int count = argc > 2 ? atoi(argv[2]) : 20000;
  if (pairs < 1 || count < 20) {
    fprintf(stderr, "usage: driver_bench [pairs] [SELECTs per run, at least 20]\n");
    return 2;
  }
  // As a Unicode application runs: in the C locale the SQLite driver, which
  // has the ANSI functions only, could be given ASCII only.
  setlocale(LC_ALL, "C.UTF-8");
  OdbcFixture& fixture = OdbcFixture::get();
  // Without a disk sync at every commit, so that the INSERT measures the
  // statement's work and not the disk.
  fixture.addDataSource("sqlite_bench", "SQLite3",
                        {{"Database", fixture.databasePath()}, {"SyncPragma", "OFF"}});
  auto keys = fixture.kestruneKeys();
  for (auto& [key, value] : keys) {
    if (key == "url") value = "sqlite_bench";
  }
  fixture.addDataSource("kestrune_bench_learn", "Kestrune", keys);
  for (auto& [key, value] : keys) {
    if (key == "mode") value = "2";
  }
  // The white list admits "SELECT <n>", whose template has no rule file.
  const std::string whitelist = fixture.dir() + "/bench_whitelist";
  std::ofstream(whitelist) << "^SELECT [0-9]+$\n";
  keys.emplace_back("whitelist_file", whitelist);
  fixture.addDataSource("kestrune_block", "Kestrune", keys);

  {
    TestConnection setup;
    if (!setup.connect("sqlite") ||
        !setup.exec("create table bench_t (id integer primary key, name text)") ||
        !setup.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(kRows) + ") insert into bench_t select i, 'name' || i from n") ||
        !setup.exec("create table bench_ins (id integer primary key, qty integer, sku text, "
                    "price real, note text)")) {
      fprintf(stderr, "setup: %s\n", setup.diagnostic().c_str());
      return 1;
    }
  }
  {
    // Learn the statements' rules, the SELECT's over the whole id range.
    Session learn("kestrune_bench_learn");
    run(learn.stmt, selectOne, kRows);
    run(learn.stmt, insertRows, 1);
    run(learn.stmt, selectInList, 1);
    run(learn.stmt, selectLongLiteral, 1);
    run(learn.stmt, selectOneWide, kRows);
  }
  Session direct("sqlite_bench");
  Session through("kestrune_block");
  compare("select", selectOne, direct, through, pairs, count);
  compare("insert", insertRows, direct, through, pairs, count / 20);
  compare("in-list", selectInList, direct, through, pairs, count / 20);
  compare("4 MB literal", selectLongLiteral, direct, through, pairs, std::max(count / 1000, 4));
  compare("white-listed", selectNumber, direct, through, pairs, count);
  compare("select (W)", selectOneWide, direct, through, pairs, count);
  return 0;
}
