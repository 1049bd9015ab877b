/* An application that minds its own signals and children while the driver
 * delivers alerts: usage process_client MODE DSN. The data source should
 * raise an alert for every statement and run a command for it.
 *
 * signals: runs "select 'first'" (which may start a delivery thread), then
 *   blocks SIGTERM and SIGPIPE in its only thread, as a program that waits
 *   for signals with sigwait does, with a handler for SIGPIPE that must not
 *   run while it is blocked. It runs "select 'second'", sends itself both
 *   signals and expects them to stay pending.
 * wait: runs "select 'first'", forks a worker that exits at once, and reaps
 *   it with wait(); then waitpid(-1) must find no child at all, although the
 *   alert's command still runs.
 *
 * Both then disconnect and free the connection and the environment.
 * Exit status: 0 when all went as expected; 1 for an ODBC failure; 2 when a
 * blocked signal was not left pending; 3 when the SIGPIPE handler ran; 4
 * when the first wait() did not return the worker; 5 when waitpid(-1) found
 * a child (what it returned on standard error). A signal that ends
 * the program shows in its status. */
#include <errno.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "client_connection.h"

static volatile sig_atomic_t handled = 0;

static void onPipe(int signal) {
  (void)signal;
  handled = 1;
}

static void pause200ms(void) {
  struct timespec wait = {0, 200 * 1000 * 1000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static int blockedSignals(SQLHDBC dbc) {
  if (!run(dbc, "select 'first'")) return 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onPipe;
  sigaction(SIGPIPE, &action, NULL);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGPIPE);
  sigprocmask(SIG_BLOCK, &blocked, NULL);
  if (!run(dbc, "select 'second'")) return 1;
  pause200ms();  /* the delivery runs meanwhile */
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGPIPE);
  pause200ms();
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (!sigismember(&pending, SIGTERM) || !sigismember(&pending, SIGPIPE)) return 2;
  return handled ? 3 : 0;
}

static int waitForWorker(SQLHDBC dbc) {
  if (!run(dbc, "select 'first'")) return 1;
  pause200ms();  /* the command has started */
  fflush(NULL);
  pid_t worker = fork();
  if (worker < 0) return 1;
  if (worker == 0) _exit(7);
  int status = 0;
  if (wait(&status) != worker) return 4;
  /* Not a blocking wait: the command still runs, and a wait for it would
   * race with the driver's. None at all, not one still running. */
  pid_t other = waitpid(-1, &status, WNOHANG);
  if (other != -1 || errno != ECHILD) {
    fprintf(stderr, "wait() returned %d\n", (int)other);
    return 5;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "signals") != 0 && strcmp(argv[1], "wait") != 0)) {
    fprintf(stderr, "usage: process_client signals|wait DSN\n");
    return 1;
  }
  SQLHENV env;
  SQLHDBC dbc;
  if (!openConnection(argv[2], &env, &dbc)) return 1;
  int status = strcmp(argv[1], "signals") == 0 ? blockedSignals(dbc) : waitForWorker(dbc);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return status;
}
