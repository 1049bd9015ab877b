// A throw-away PostgreSQL server for tests: a fresh cluster in a temporary
// folder, listening on a free loopback port, stopped and removed at exit.
// As root the server runs as the "postgres" user (it refuses root).
#ifndef KESTRUNE_TESTS_ODBC_POSTGRES_SERVER_H_
#define KESTRUNE_TESTS_ODBC_POSTGRES_SERVER_H_

#include <string>

class PostgresServer {
 public:
  // The process's server, started at the first call; null when it cannot
  // run here, with the reason in `*why` (skip the test with it).
  static PostgresServer* get(std::string* why);

  // Adds the odbc.ini data source "postgres" (psqlodbcw.so, database
  // "postgres", user "postgres") and "kestrune_postgres" (the driver with
  // "url" naming it, in Learn mode) to the OdbcFixture.
  void addDataSources();

  int port() const { return port_; }

 private:
  PostgresServer() = default;
  ~PostgresServer();
  bool start(std::string* why);

  std::string dir_;
  int port_ = 0;
  bool running_ = false;
};

#endif  // KESTRUNE_TESTS_ODBC_POSTGRES_SERVER_H_
