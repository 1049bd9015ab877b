// Statements per second of a small indexed SELECT (execute, fetch one row,
// close) through kestrune against the same statement on a direct connection
// to the SQLite data source, both through the unixODBC Driver Manager.
//
// The two are measured alternately in one run, in pairs whose order flips, so
// that drift of the machine (caches, frequency, other load) falls on both;
// the result is the median over the pairs. kestrune runs in Block mode with
// the statement's rule already learnt: every statement is normalised, looked
// up in the rule cache and matched before it goes on, as in production.
//
//   driver_bench [pairs] [statements per run]      (defaults: 11, 20000)
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "odbc_fixture.h"

namespace {

constexpr int kRows = 1000;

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
    auto records = TestConnection::diagnostics(SQL_HANDLE_STMT, stmt);
    fprintf(stderr, "statement failed: %s\n",
            records.empty() ? "?" : records[0].message.c_str());
    exit(1);
  }
  char name[32];
  SQLLEN indicator;
  SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &indicator);
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// Seconds for `count` statements.
double run(SQLHSTMT stmt, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) selectOne(stmt, 1 + i % kRows);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? atoi(argv[1]) : 11;
  int count = argc > 2 ? atoi(argv[2]) : 20000;
  if (pairs < 1 || count < 1) {
    fprintf(stderr, "usage: driver_bench [pairs] [statements per run]\n");
    return 2;
  }
  OdbcFixture& fixture = OdbcFixture::get();
  auto keys = fixture.kestruneKeys();
  for (auto& [key, value] : keys) {
    if (key == "mode") value = "2";
  }
  fixture.addDataSource("kestrune_block", "Kestrune", keys);

  {
    TestConnection setup;
    if (!setup.connect("sqlite") ||
        !setup.exec("create table bench_t (id integer primary key, name text)") ||
        !setup.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(kRows) + ") insert into bench_t select i, 'name' || i from n")) {
      fprintf(stderr, "setup: %s\n", setup.diagnostic().c_str());
      return 1;
    }
  }
  {
    // Learn the statement's rule over the whole id range.
    Session learn("kestrune");
    run(learn.stmt, kRows);
  }
  Session direct("sqlite");
  Session through("kestrune_block");
  run(direct.stmt, count / 4);  // warm both paths up
  run(through.stmt, count / 4);

  std::vector<double> directRates, throughRates, ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    double directSeconds, throughSeconds;
    if (pair % 2 == 0) {
      directSeconds = run(direct.stmt, count);
      throughSeconds = run(through.stmt, count);
    } else {
      throughSeconds = run(through.stmt, count);
      directSeconds = run(direct.stmt, count);
    }
    directRates.push_back(count / directSeconds);
    throughRates.push_back(count / throughSeconds);
    ratios.push_back(throughSeconds / directSeconds);
    printf("pair %2d: direct %9.0f stmt/s, kestrune %9.0f stmt/s, ratio %.3f\n", pair + 1,
           directRates.back(), throughRates.back(), ratios.back());
  }
  double ratio = median(ratios);
  printf("median of %d pairs of %d statements:\n", pairs, count);
  printf("  direct    %9.0f statements/s\n", median(directRates));
  printf("  kestrune  %9.0f statements/s\n", median(throughRates));
  printf("  time ratio kestrune/direct %.3f (overhead %+.1f%%, target <= +5%%)\n", ratio,
         (ratio - 1) * 100);
  return 0;
}
