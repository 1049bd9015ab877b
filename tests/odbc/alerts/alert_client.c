/* A plain ODBC application that tests run under process limits (a file size
 * limit, a thread limit): usage alert_client DSN STATEMENT...
 *
 * Connects to DSN, executes each statement on a statement of its own and
 * prints the first column of its first row on a line of its own, then
 * disconnects and frees the connection and the environment (the driver's
 * last release). Exit status 0 when every statement was answered, 1 when
 * one was not; a signal that ends it shows in its status. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

#include "client_connection.h"

static int answer(SQLHDBC dbc, const char *sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return 0;
  SQLCHAR value[256];
  SQLLEN length = 0;
  int answered = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS)) &&
                 SQL_SUCCEEDED(SQLFetch(stmt)) &&
                 SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length));
  if (answered) printf("%s\n", length == SQL_NULL_DATA ? "NULL" : (const char *)value);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return answered;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: alert_client DSN STATEMENT...\n");
    return 1;
  }
  SQLHENV env;
  SQLHDBC dbc;
  if (!openConnection(argv[1], &env, &dbc)) return 1;
  int status = 0;
  for (int n = 2; n < argc; ++n) {
    if (!answer(dbc, argv[n])) {
      fprintf(stderr, "not answered: %s\n", argv[n]);
      status = 1;
    }
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return status;
}
