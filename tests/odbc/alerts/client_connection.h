/* What the small C clients of the alert tests share: a connection to a data
 * source and a statement run on it, static inline: each client is one
 * file. */
#ifndef KESTRUNE_TESTS_ODBC_ALERTS_CLIENT_CONNECTION_H_
#define KESTRUNE_TESTS_ODBC_ALERTS_CLIENT_CONNECTION_H_

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

/* An environment (ODBC 3) and a connection to `dsn`; 0, after a line on
 * standard error, on failure. */
static inline int openConnection(const char *dsn, SQLHENV *env, SQLHDBC *dbc) {
  *env = SQL_NULL_HENV;
  *dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
  if (!SQL_SUCCEEDED(SQLConnect(*dbc, (SQLCHAR *)dsn, SQL_NTS, NULL, 0, NULL, 0))) {
    fprintf(stderr, "cannot connect to %s\n", dsn);
    return 0;
  }
  return 1;
}

/* Runs `sql` on a statement of its own; 1 when it succeeded. */
static inline int run(SQLHDBC dbc, const char *sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return 0;
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return SQL_SUCCEEDED(rc);
}

#endif /* KESTRUNE_TESTS_ODBC_ALERTS_CLIENT_CONNECTION_H_ */
