/* A program that forks while it holds a connection, as a pre-forking server
 * does: usage fork_alerts DSN [inherited|own]. The data source should raise
 * an alert for every statement.
 *
 * The parent connects and runs "select 'parent-1'", so that its alert is
 * delivered (or, with threaded delivery, a delivery thread runs), and forks
 * at once. The child runs "select 'child-1'" to "select 'child-3'", then
 * releases what it used (the driver's last release in the child) and exits
 * with _exit, so that nothing but the release can see to its alerts:
 *   inherited (the default): on the parent's connection, then disconnects and
 *             frees that connection and the parent's environment;
 *   own:      on an environment and a connection of its own, which it then
 *             frees, while the parent's stay open in the child.
 * The parent waits for the child, runs "select 'parent-2'" and frees
 * everything too.
 *
 * Exit status: 0 when both got through; 1 for an ODBC failure, 2 when the
 * child did not end well, 3 when the child's release took 10 s or more. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "client_connection.h"

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

/* Disconnects and frees both handles; the time the whole release took. */
static double release(SQLHENV env, SQLHDBC dbc) {
  double start = seconds();
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return seconds() - start;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 ||
      (argc == 3 && strcmp(argv[2], "inherited") != 0 && strcmp(argv[2], "own") != 0)) {
    fprintf(stderr, "usage: fork_alerts DSN [inherited|own]\n");
    return 1;
  }
  const int own = argc == 3 && strcmp(argv[2], "own") == 0;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!openConnection(argv[1], &env, &dbc)) return 1;
  if (!run(dbc, "select 'parent-1'")) return 1;

  fflush(NULL);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    SQLHENV childEnv = env;
    SQLHDBC childDbc = dbc;
    if (own && !openConnection(argv[1], &childEnv, &childDbc)) _exit(1);
    for (int n = 1; n <= 3; ++n) {
      char sql[32];
      snprintf(sql, sizeof sql, "select 'child-%d'", n);
      if (!run(childDbc, sql)) _exit(1);
    }
    double took = release(childEnv, childDbc);
    printf("child release: %.1f s\n", took);
    fflush(stdout);
    _exit(took < 10 ? 0 : 3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status) == 3 ? 3 : 2;
  if (!run(dbc, "select 'parent-2'")) return 1;
  printf("parent release: %.1f s\n", release(env, dbc));
  return 0;
}
