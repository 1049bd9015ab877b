// What one alert costs the application's thread: VirtualConn::alert on a
// connection whose data source delivers on the delivery thread, against an
// alert for the log only. The log is a real file. The mail server text has
// no valid port, so each queued job fails at once on the delivery thread
// and writes its failure line: the thread keeps up with the producer and
// contends for the queue as it would in the field, and the stop at the end
// of each run does not wait for minutes of mail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "odbc/alerts/log_file.h"
#include "odbc/core/virtual_conn.h"
#include "odbc/core/virtual_env.h"

namespace {

const std::string statement =
    "select name, salary from employees where id = 42 or 'a' = 'a'";

class AlertConnection {
 public:
  explicit AlertConnection(bool threaded) : env_(new VirtualEnv), conn_(new VirtualConn(env_)) {
    char pattern[] = "/tmp/kestrune-alert-bench-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    std::string reason;
    conn_->log = openLogFile(path_, reason);
    conn_->smtp = "127.0.0.1:no-port";
    conn_->mailFrom = "kestrune@db.example.test";
    conn_->mailTo = "dba@example.test";
    conn_->threadedDelivery = threaded;
  }
  ~AlertConnection() {
    delete conn_;  // lets go of the log
    delete env_;   // the last environment: waits for the queue to drain
    ::unlink(path_.c_str());
  }
  VirtualConn& conn() { return *conn_; }

 private:
  VirtualEnv* env_;
  VirtualConn* conn_;
  std::string path_;
};

void BM_AlertThreadedDelivery(benchmark::State& state) {
  AlertConnection connection(true);
  for (auto _ : state) {
    connection.conn().alert("Unauthorized SQL statement", statement, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlertThreadedDelivery)->UseRealTime();

// The floor: the log line that every alert writes.
void BM_AlertLogOnly(benchmark::State& state) {
  AlertConnection connection(true);
  for (auto _ : state) {
    connection.conn().alert("Unauthorized SQL statement", statement, true);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlertLogOnly)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
