// Alerts as an application raises them: statements through the unixODBC
// Driver Manager into the built driver, with SQLite as the real data source
// and aiosmtpd on loopback as the mail server. A rules directory of its own
// and empty makes every statement of a data source in Alert mode an
// "Unauthorized SQL statement" that still runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc_fixture.h"
#include "tests/odbc/alerts/alert_test_support.h"
#include "tests/odbc/alerts/smtp_test_server.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

const std::string sender = "kestrune@db.example.test";
const std::string recipient = "dba@example.test";
const std::string unauthorized = "Unauthorized SQL statement";

// A data source over "sqlite" with its own log and rules directory.
class AlertSource {
 public:
  AlertSource(const std::string& name, const std::string& mode, const Keys& extra,
              const std::string& driver = "Kestrune")
      : name_(name) {
    OdbcFixture& odbc = OdbcFixture::get();
    std::string rules = odbc.dir() + "/rules_" + name;
    std::filesystem::create_directories(rules);
    log_ = odbc.dir() + "/" + name + ".log";
    Keys keys = {{"url", "sqlite"}, {"mode", mode}, {"rules_dir", rules}, {"log", log_}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    odbc.addDataSource(name, driver, keys);
  }
  const std::string& name() const { return name_; }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  std::string name_;
  std::string log_;
};

// Mail to `server`, delivered on the delivery thread ("1") or inline ("0").
Keys mailTo(const SmtpTestServer& server, const char* threaded) {
  return {{"smtp", server.address()},
          {"mail_from", sender},
          {"mail_to", recipient},
          {"threaded_delivery", threaded}};
}

// "2005-03-07 09:05:01 who: text" -> the stamp and the rest.
std::pair<std::string, std::string> splitStamp(const std::string& line) {
  if (line.size() < 20) return {"", line};
  return {line.substr(0, 19), line.substr(20)};
}

std::string subjectOf(const RecordedMail& mail) {
  std::size_t at = mail.raw.find("Subject: ");
  if (at == std::string::npos) return "";
  return mail.raw.substr(at + 9, mail.raw.find("\r\n", at) - at - 9);
}

TEST(Alert, ThreadedAlertsFromEightThreadsAllArrive) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  AlertSource source("alert_threaded", "1", mailTo(server, "1"));
  // Keeps the driver's environment, and so the delivery thread, while the
  // mails go out: the last release gives the queue a short grace only.
  TestConnection holder;
  ASSERT_TRUE(holder.connect(source.name())) << holder.diagnostic();

  constexpr int producers = 8;
  constexpr int total = 100;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      for (int n = p; n < total; n += producers) {
        EXPECT_TRUE(conn.exec("select 'alert-" + std::to_string(n) + "'"))
            << conn.diagnostic();
      }
    });  // the connection and its environment are freed here
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<RecordedMail> mails = server.waitForMails(total, 120);
  ASSERT_EQ(mails.size(), static_cast<std::size_t>(total));
  std::vector<bool> seen(total, false);
  for (const RecordedMail& mail : mails) {
    EXPECT_EQ(subjectOf(mail), unauthorized);
    EXPECT_EQ(mail.to, recipient);
    int n = -1;
    ASSERT_EQ(std::sscanf(mail.body.c_str(), "select 'alert-%d'\r\n", &n), 1) << mail.body;
    ASSERT_TRUE(n >= 0 && n < total);
    EXPECT_FALSE(seen[n]) << "alert " << n << " twice";
    seen[n] = true;
  }
  std::vector<std::string> lines = source.logLines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(total));
  for (const std::string& line : lines) {
    EXPECT_EQ(splitStamp(line).second.rfind(unauthorized + ": select 'alert-", 0), 0u)
        << line;
  }
}

// Under "KestruneUnload" the Driver Manager unloads the driver at the last
// disconnect: the delivery thread must have ended by then, with each queued
// alert delivered or logged as not delivered, and a reloaded driver starts a
// thread of its own.
TEST(Alert, QueuedAlertsAreDealtWithBeforeTheDriverUnloads) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  AlertSource source("alert_unload", "1", mailTo(server, "1"), "KestruneUnload");
  for (int round = 1; round <= 2; ++round) {
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(conn.exec("select " + std::to_string(n))) << conn.diagnostic();
      }
    }
    std::size_t notDelivered = 0;
    for (const std::string& line : source.logLines()) {
      if (line.find("smtp error: not delivered: ") != std::string::npos) ++notDelivered;
    }
    EXPECT_EQ(server.mails().size() + notDelivered, static_cast<std::size_t>(5 * round));
    EXPECT_GT(server.mails().size(), 0u);
  }
}

TEST(Alert, InlineMailIsSentWithinTheCall) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  AlertSource source("alert_inline", "1", mailTo(server, "0"));

  TestConnection conn;
  ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(conn.exec("select " + std::to_string(n))) << conn.diagnostic();
    std::vector<RecordedMail> mails = server.mails();
    ASSERT_EQ(mails.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(mails.back().body, "select " + std::to_string(n) + "\r\n");
  }
}

TEST(Alert, FailedDeliveriesFollowTheAlertsLineWithItsTime) {
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  for (const char* threaded : {"0", "1"}) {
    SCOPED_TRACE(std::string("threaded_delivery ") + threaded);
    TempPath out;
    AlertSource source(std::string("alert_failing_") + threaded, "1",
                       {{"smtp", unreachable},
                        {"mail_from", sender},
                        {"mail_to", recipient},
                        {"exec", "cat > " + out.path()},
                        {"threaded_delivery", threaded}});
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      ASSERT_TRUE(conn.exec("select 'x'")) << conn.diagnostic();
    }
    std::vector<std::string> lines = source.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitStamp(lines[0]).second, unauthorized + ": select 'x'");
    EXPECT_EQ(splitStamp(lines[1]).second,
              std::string(threaded[0] == '1' ? "smtp error" : "smtp alert error") +
                  ": cannot connect to 127.0.0.1");
    EXPECT_EQ(splitStamp(lines[1]).first, splitStamp(lines[0]).first);
    // The failed mail does not keep the command from running.
    EXPECT_EQ(out.content(), unauthorized + "\nselect 'x'");
  }
}

// The alert command is a program of its own: it gets no descriptor of the
// application's (the data source's log, a file or a pipe the application
// left inheritable), which it could write to or keep open after the
// application closed it; only its input and the standard output and error.
TEST(Alert, CommandInheritsNoDescriptorOfTheApplication) {
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  for (const char* threaded : {"0", "1"}) {
    SCOPED_TRACE(std::string("threaded_delivery ") + threaded);
    TempPath out;
    // The subshell lists the shell's descriptors (see exec_alert_test).
    AlertSource source(std::string("alert_fds_") + threaded, "1",
                       {{"exec", "(ls /proc/$$/fd) > " + out.path() + "; :"},
                        {"threaded_delivery", threaded}});
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      ASSERT_TRUE(conn.exec("select 'x'")) << conn.diagnostic();
    }
    ASSERT_EQ(source.logLines().size(), 1u);
    EXPECT_EQ(out.content(), "0\n1\n2\n");
  }
  ::close(inheritable);
  ::close(ends[0]);
  ::close(ends[1]);
}

// The driver's thread and the commands it starts keep out of the
// application's signals and children, inline and threaded alike: a signal
// that the application blocks stays pending for it (neither ending it nor
// reaching its handler on the driver's thread), and its wait() sees only
// children of its own, while the alert's command still runs and the driver
// still knows when it ended. See process_client.c for what each mode does.
TEST(Alert, TheApplicationsSignalsAndChildrenStayItsOwn) {
  const struct {
    const char* mode;
    const char* commandStart;  // followed by the output's path
    std::vector<std::string> statements;
  } cases[] = {
      {"signals", "cat >> ", {"select 'first'", "select 'second'"}},
      {"wait", "sleep 1; cat >> ", {"select 'first'"}},
  };
  for (const auto& c : cases) {
    for (const char* threaded : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.mode) + ", threaded_delivery " + threaded);
      TempPath out;
      AlertSource source(std::string("alert_process_") + c.mode + "_" + threaded, "1",
                         {{"exec", c.commandStart + out.path()},
                          {"threaded_delivery", threaded}});
      const int status = std::system(("timeout -k 5 60 " + std::string(KESTRUNE_PROCESS_CLIENT) +
                                      " " + c.mode + " " + source.name())
                                         .c_str());
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);  // 143: SIGTERM ended it
      std::string delivered;
      for (const std::string& statement : c.statements) {
        delivered += unauthorized + "\n" + statement;
      }
      EXPECT_EQ(out.content(), delivered);
      EXPECT_EQ(source.logLines().size(), c.statements.size());  // no failure lines
    }
  }
}

TEST(Alert, LogOnlyOrUnconfiguredDeliveryWritesTheLineAlone) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  TempPath out;
  const struct {
    const char* name;
    const char* mode;
    Keys keys;
    const char* statement;
    const char* logged;
  } cases[] = {
      {"alert_log_only", "0",
       {{"smtp", server.address()}, {"mail_from", sender}, {"mail_to", recipient},
        {"exec", "cat > " + out.path()}, {"err_mode", "1"},
        {"alert_err_to_log_only", "1"}},
       "select * from no_such_table", "Detected SQL Error: SQLExecDirect: "},
      {"alert_no_recipient", "1",
       {{"smtp", server.address()}, {"mail_from", sender}},
       "select 2", "Unauthorized SQL statement: select 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSource source(c.name, c.mode, c.keys);
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      conn.exec(c.statement);
    }
    std::vector<std::string> lines = source.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(splitStamp(lines[0]).second.rfind(c.logged, 0), 0u) << lines[0];
  }
  EXPECT_TRUE(server.mails().empty());
  EXPECT_EQ(out.content(), "<missing>");
}

// A burst of threaded alerts costs the application no descriptors: with a
// limit that leaves few to spare, it still opens files while hundreds of
// alerts wait, every mail arrives, and its descriptors are back to their
// count once the last environment is gone.
TEST(Alert, ABurstOfQueuedAlertsCostsTheApplicationNoDescriptors) {
  SmtpTestServer server("slow-record");  // 50 ms a mail: the queue grows
  ASSERT_NE(server.port(), 0);
  AlertSource source("alert_burst", "1", mailTo(server, "1"));
  {
    // Driver Manager, driver and SQLite loaded once, before counting.
    TestConnection warm;
    ASSERT_TRUE(warm.connect(source.name())) << warm.diagnostic();
  }
  const int before = openDescriptorCount();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(before + 32);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  constexpr int total = 300;
  {
    TestConnection conn;
    ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
    for (int n = 0; n < total; ++n) {
      ASSERT_TRUE(conn.exec("select " + std::to_string(n))) << conn.diagnostic();
    }
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "the application's own open failed while alerts waited";
    if (fd >= 0) ::close(fd);
    EXPECT_LE(openDescriptorCount(), before + 8);
    server.waitForMails(total, 120);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(server.mails().size(), static_cast<std::size_t>(total));
  std::vector<std::string> lines = source.logLines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(total));  // no error lines
}

// unixODBC holds its own lock while it releases the driver's last
// environment (inside the application's last SQLDisconnect), and every ODBC
// call of the process waits for it, a plain SQLite connection's included.
// Whatever the queue holds, the release returns within a few seconds: the
// mail under way is dropped or the command ended, every alert left is logged
// as not delivered, and no process of a command is left. Under
// "KestruneUnload" the library is unloaded right after: no thread of it may
// still run then.
TEST(Alert, TheLastReleaseHoldsOtherCallsOnlyAFewSecondsWhateverIsQueued) {
  SmtpTestServer late("late");  // answers after 30 s, inside one wait's limit
  ASSERT_NE(late.port(), 0);
  TempPath pids;
  const std::string recordPid = "echo $$ >> " + pids.path() + "; ";
  const struct {
    const char* name;
    const char* driver;
    Keys keys;
    int alerts;
  } cases[] = {
      {"alert_release_slow_command", "Kestrune",
       {{"exec", recordPid + "exec sleep 8"}}, 2},
      {"alert_release_late_server", "Kestrune", mailTo(late, "1"), 3},
      {"alert_release_endless_command", "KestruneUnload",
       {{"exec", recordPid + "while :; do sleep 1; done"}}, 5},
  };
  int commandsStarted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSource source(c.name, "1", c.keys, c.driver);
    TestConnection plain;
    ASSERT_TRUE(plain.connect("sqlite")) << plain.diagnostic();

    auto guarded = std::make_unique<TestConnection>();
    ASSERT_TRUE(guarded->connect(source.name())) << guarded->diagnostic();
    for (int n = 0; n < c.alerts; ++n) {
      ASSERT_TRUE(guarded->exec("select " + std::to_string(n))) << guarded->diagnostic();
    }
    if (c.keys[0].first == "exec") ++commandsStarted;

    // The second thread times its statements while the first releases.
    std::atomic<bool> released{false};
    std::chrono::steady_clock::duration longest{};
    std::thread second([&] {
      while (!released) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(plain.exec("select 1")) << plain.diagnostic();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    guarded.reset();  // the last kestrune connection: the driver is released
    const auto release = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    second.join();
    EXPECT_LT(release, std::chrono::seconds(8));
    EXPECT_LT(longest, std::chrono::seconds(8));

    std::vector<std::string> lines = source.logLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * c.alerts));
    for (int n = 0; n < c.alerts; ++n) {
      EXPECT_EQ(splitStamp(lines[n]).second, unauthorized + ": select " + std::to_string(n));
      EXPECT_NE(lines[c.alerts + n].find(" error: not delivered: "), std::string::npos)
          << lines[c.alerts + n];
    }
  }
  // One command ran in each command case, and it is gone and reaped.
  std::istringstream started(pids.content());
  int count = 0;
  for (pid_t pid; started >> pid; ++count) {
    EXPECT_EQ(::kill(pid, 0), -1) << "command " << pid << " still there";
  }
  EXPECT_EQ(count, commandsStarted);
}

// A process that forks while it holds a connection: the child delivers its
// own alerts as the parent does, whether it goes on with the parent's
// connection or makes one of its own, by command and by mail to a server it
// looks up by name (forked right after the parent's own lookup); its last
// release waits for them as the parent's does and returns; no alert is
// delivered twice (the parent's queued ones stay the parent's) and none
// fails.
TEST(Alert, AForkedChildDeliversItsOwnAlertsAndItsReleaseReturns) {
#if defined(__SANITIZE_THREAD__)
  // Its registry still counts the parent's threads in the child, so a thread
  // started there can reuse a known id, which it takes for a fault of its own.
  GTEST_SKIP() << "ThreadSanitizer cannot follow a thread started after fork()";
#endif
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's AddressSanitizer runtime takes no lock of its allocator
  // around fork(): a child forked while another thread allocates inherits
  // that lock held, and its own delivery thread then waits in free() for
  // ever (seen under gdb, in the runtime's SizeClassAllocator64).
  GTEST_SKIP() << "AddressSanitizer's allocator is not safe across fork() in a threaded process";
#endif
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const std::string byName = "localhost:" + std::to_string(server.port());
  TempPath out;
  // The parent's and the child's commands may run at once: each appends its
  // whole alert in one write, so that their lines cannot interleave. The
  // pause keeps the child's commands running past a release that does not
  // wait for them.
  const std::string command =
      "sleep 0.3; text=$(cat); printf '%s\\n' \"$text\" >> " + out.path();
  const struct {
    const char* name;
    const char* child;  // the child's connection: the parent's or its own
    Keys keys;
  } cases[] = {
      {"alert_fork_inherited", "inherited", {{"exec", command}}},
      {"alert_fork_own", "own", {{"exec", command}}},
      {"alert_fork_mail_inline", "inherited",
       {{"smtp", byName}, {"mail_from", sender}, {"mail_to", recipient},
        {"threaded_delivery", "0"}}},
      {"alert_fork_mail_threaded", "inherited",
       {{"smtp", byName}, {"mail_from", sender}, {"mail_to", recipient}}},
  };
  std::size_t mailsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSource source(c.name, "1", c.keys);
    std::remove(out.path().c_str());
    const std::string run = "timeout -k 5 60 " + std::string(KESTRUNE_FORK_ALERTS) + " " +
                            source.name() + " " + c.child + " >/dev/null";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 3: the child's release took 10 s

    std::vector<std::string> delivered;
    if (c.keys[0].first == "exec") {
      std::istringstream content(out.content());
      for (std::string line; std::getline(content, line);) {
        if (line.rfind("select ", 0) == 0) delivered.push_back(line);
      }
    } else {
      const std::vector<RecordedMail> mails = server.waitForMails(mailsBefore + 5, 10);
      for (std::size_t n = mailsBefore; n < mails.size(); ++n) {
        std::string body = mails[n].body;
        if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) {
          body.resize(body.size() - 2);
        }
        delivered.push_back(body);
      }
      mailsBefore = mails.size();
    }
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<std::string>{"select 'child-1'", "select 'child-2'",
                                                   "select 'child-3'", "select 'parent-1'",
                                                   "select 'parent-2'"}));
    std::vector<std::string> lines = source.logLines();
    EXPECT_EQ(lines.size(), 5u);  // the alerts' own lines, no failures
    for (const std::string& line : lines) {
      EXPECT_EQ(splitStamp(line).second.rfind(unauthorized + ": select '", 0), 0u) << line;
    }
  }
}

// Runs `command` through the shell, its standard output into `out`; the
// wait status.
int runClient(const std::string& command, const TempPath& out) {
  return std::system((command + " > " + out.path()).c_str());
}

// alert_client's command line (the program at `client`) for `statements`
// "select 'answer-<n>'" on the data source `dsn`, and the output that
// answers them all.
std::pair<std::string, std::string> answerStatements(const std::string& dsn, int statements,
                                                     const std::string& client = KESTRUNE_ALERT_CLIENT) {
  std::string command = client + " " + dsn;
  std::string answers;
  for (int n = 0; n < statements; ++n) {
    command += " \"select 'answer-" + std::to_string(n) + "'\"";
    answers += "answer-" + std::to_string(n) + "\n";
  }
  return {command, answers};
}

// A whole line of the file size limit's test: a time stamp, then an alert
// of a statement "select 'answer-<n>'" or its mail's failure.
bool isWholeLimitLine(const std::string& line) {
  const std::string stampForm = "0000-00-00 00:00:00 ";
  if (line.size() < stampForm.size()) return false;
  for (std::size_t i = 0; i < stampForm.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (stampForm[i] == '0' ? !digit : line[i] != stampForm[i]) return false;
  }
  const std::string rest = line.substr(stampForm.size());
  const std::string alert = unauthorized + ": select 'answer-";
  if (rest.rfind(alert, 0) == 0) {
    const std::string number = rest.substr(alert.size());
    return number.size() >= 2 && number.back() == '\'' &&
           number.find_first_not_of("0123456789") == number.size() - 1;
  }
  return rest == "smtp error: cannot connect to 127.0.0.1" ||
         rest == "smtp alert error: cannot connect to 127.0.0.1";
}

// A write that meets the process's file size limit raises SIGXFSZ, whose
// default action ends the process: a log at that limit must cost only its
// lines, whether they are written on the application's thread (the alerts'
// lines, inline delivery's failures) or on the delivery thread. The client
// answers every statement and exits normally, the log is full to the limit,
// and a later process's first line starts on a line of its own.
TEST(Alert, ALogAtTheFileSizeLimitDoesNotEndTheApplication) {
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  constexpr int statements = 30;
  constexpr long limit = 1024;  // less than the statements' lines need
  for (const char* threaded : {"0", "1"}) {
    SCOPED_TRACE(std::string("threaded_delivery ") + threaded);
    AlertSource source(std::string("alert_fsize_") + threaded, "1",
                       {{"smtp", unreachable},
                        {"mail_from", sender},
                        {"mail_to", recipient},
                        {"threaded_delivery", threaded}});
    const auto [command, answers] = answerStatements(source.name(), statements);
    TempPath out;
    const int status = runClient(
        "timeout -k 5 120 prlimit --fsize=" + std::to_string(limit) + " " + command, out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 153 when SIGXFSZ ended it
    EXPECT_EQ(out.content(), answers);
    const std::string log = OdbcFixture::get().dir() + "/" + source.name() + ".log";
    EXPECT_EQ(std::filesystem::file_size(log), static_cast<std::uintmax_t>(limit));

    TempPath after;
    ASSERT_EQ(runClient("timeout -k 5 120 " + std::string(KESTRUNE_ALERT_CLIENT) + " " +
                            source.name() + " \"select 'after'\"",
                        after),
              0);
    // Every line is whole but the one the limit cut (none when the limit
    // fell between two lines), and the new process's two lines, its alert's
    // and its mail's failure, follow on lines of their own.
    std::vector<std::string> lines = source.logLines();
    ASSERT_GE(lines.size(), 3u);
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
      EXPECT_TRUE(isWholeLimitLine(lines[i])) << lines[i];
    }
    EXPECT_EQ(splitStamp(lines[lines.size() - 2]).second, unauthorized + ": select 'after'");
    EXPECT_TRUE(isWholeLimitLine(lines.back())) << lines.back();
  }
}

// With threaded delivery no alert is ever delivered inside the application's
// call. A client at its process's thread limit cannot get a delivery
// thread: its alerts stay queued, each with a line saying so and why, its
// statements are answered at once although the mail server never greets
// (delivered in the call, each would wait a minute for it), and its last
// release reports what is still queued as not delivered. root ignores the
// thread limit, so the client runs as the unprivileged user nobody, in a
// folder of its own that holds copies of the client and the driver: the
// build tree may lie in a folder that nobody cannot enter (root's home).
TEST(Alert, AtTheThreadLimitAlertsWaitInTheQueueAndStatementsAreAnswered) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime needs a thread of its own in the client, "
                  "which the thread limit refuses";
#endif
  if (::geteuid() != 0) {
    GTEST_SKIP() << "runs the client as the user nobody, which needs root";
  }
  const std::string asUser =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=1 ";
  {
    // The limit must bite: the user nobody can start no further process.
    TempPath probe;
    runClient("timeout -k 5 60 " + asUser + "sh -c 'echo ran; (:) && echo forked' 2>/dev/null",
              probe);
    if (probe.content() != "ran\n") {
      GTEST_SKIP() << "cannot run a process as nobody at a thread limit of 1 here: "
                   << probe.content();
    }
  }
  SmtpTestServer silent("stall");  // accepts and never greets
  ASSERT_NE(silent.port(), 0);
  char pattern[] = "/tmp/kestrune_nproc.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string log = dir + "/guarded.log";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  const std::string client = dir + "/alert_client";
  const std::string driver = dir + "/libkestrune.so";
  std::filesystem::copy_file(KESTRUNE_ALERT_CLIENT, client);
  std::filesystem::copy_file(OdbcFixture::get().driverPath(), driver);
  for (const std::string& copy : {client, driver}) ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  {
    // The fixture's driver entries, naming the copy of the driver.
    std::ifstream in(OdbcFixture::get().dir() + "/odbcinst.ini");
    std::stringstream entries;
    entries << in.rdbuf();
    std::string text = entries.str();
    const std::string built = OdbcFixture::get().driverPath();
    for (std::size_t at = text.find(built); at != std::string::npos; at = text.find(built, at + driver.size())) {
      text.replace(at, built.size(), driver);
    }
    std::ofstream(dir + "/odbcinst.ini") << text;
  }
  {
    TempPath reach;
    runClient("timeout -k 5 60 " + asUser + "sh -c 'test -x " + client + " && test -r " + driver +
                  " && echo reached' 2>/dev/null",
              reach);
    if (reach.content() != "reached\n") {
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "the user nobody cannot reach the copies of the client and the driver in " << dir;
    }
  }
  std::ofstream(dir + "/odbc.ini")
      << "[sqlite]\nDriver=SQLite3\nDatabase=" << dir << "/test.db\n\n"
      << "[guarded]\nDriver=Kestrune\nurl=sqlite\nmode=1\nrules_dir=" << dir
      << "\nlog=" << log << "\nsmtp=" << silent.address() << "\nmail_from=" << sender
      << "\nmail_to=" << recipient << "\nthreaded_delivery=1\n";
  // The leak checker of an instrumented client needs a thread of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string environment = "env ODBCSYSINI=" + dir + " ODBCINI=" + dir +
                                   "/odbc.ini HOME=" + dir + " ASAN_OPTIONS=" +
                                   (asan != nullptr ? std::string(asan) + ":" : "") +
                                   "detect_leaks=0 ";
  constexpr int statements = 2;
  const auto [command, answers] = answerStatements("guarded", statements, client);
  TempPath out;
  const int status = runClient("timeout -k 5 60 " + environment + asUser + command, out);
  std::vector<std::string> lines;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(splitStamp(line).second);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  // Answered within the process's time limit: a minute, less than one
  // greeting's wait.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);  // 124: the time limit ended it
  EXPECT_EQ(out.content(), answers);
  const std::string notStarted =
      "smtp error: delivery could not start: Resource temporarily unavailable; "
      "the alert stays queued";
  const std::string notDelivered =
      "smtp error: not delivered: the driver was released before the mail was sent";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       unauthorized + ": select 'answer-0'", notStarted,
                       unauthorized + ": select 'answer-1'", notStarted,
                       notDelivered, notDelivered}));
  EXPECT_TRUE(silent.mails().empty());
}

// A client at a descriptor limit that its connection's log and database
// fill: no descriptor is left to duplicate the log for the delivery, nor
// for a command's pipe. Every alert whose command did not run still gets a
// line saying why, the log reached by its path once a descriptor is free,
// inline and threaded alike.
TEST(Alert, WithoutSpareDescriptorsEveryCommandNotRunHasALine) {
  for (const char* threaded : {"0", "1"}) {
    SCOPED_TRACE(std::string("threaded_delivery ") + threaded);
    TempPath out;
    const std::string command = "dd of=" + out.path() + " oflag=append conv=notrunc status=none";
    AlertSource source(std::string("alert_nofile_") + threaded, "1",
                       {{"exec", command}, {"threaded_delivery", threaded}});
    constexpr int statements = 3;
    const auto [client, answers] = answerStatements(source.name(), statements);
    TempPath printed;
    // 0, 1 and 2, the log and the database: nothing else that the test
    // runner left open may reach the client.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    const int status = runClient("timeout -k 5 60 prlimit --nofile=5 " + client, printed);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    std::vector<std::string> lines = source.logLines();
    ASSERT_GE(lines.size(), static_cast<std::size_t>(statements));
    std::size_t notRun = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string rest = splitStamp(lines[i]).second;
      if (rest.rfind(unauthorized + ": select 'answer-", 0) == 0) continue;
      // Only lines that say a command did not run, and why.
      if (rest.find("stays queued") != std::string::npos) continue;
      EXPECT_EQ(rest, std::string(threaded[0] == '1' ? "exec error" : "exec alert error") +
                          ": " + command + ": Too many open files");
      ++notRun;
    }
    std::size_t delivered = 0;
    const std::string content = out.content();
    for (std::size_t at = 0; (at = content.find(unauthorized, at)) != std::string::npos;
         at += unauthorized.size()) {
      ++delivered;
    }
    EXPECT_EQ(notRun + delivered, static_cast<std::size_t>(statements)) << content;
  }
}

// A log that is a FIFO nobody reads would take lines until its buffer is
// full and then hold every statement for ever: it is refused with a line on
// standard error, and the statements run.
TEST(Alert, AFifoAsLogIsRefusedAndHoldsNothingUp) {
  OdbcFixture& odbc = OdbcFixture::get();
  const std::string fifo = odbc.dir() + "/alert_fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string rules = odbc.dir() + "/rules_alert_fifo";
  std::filesystem::create_directories(rules);
  odbc.addDataSource("alert_fifo", "Kestrune",
                     {{"url", "sqlite"}, {"mode", "1"}, {"rules_dir", rules}, {"log", fifo}});
  TempPath err;
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::open(err.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, STDERR_FILENO);
  {
    TestConnection conn;
    EXPECT_TRUE(conn.connect("alert_fifo")) << conn.diagnostic();
    // Far more than a pipe's buffer of alert lines.
    const std::string big(4096, 'x');
    for (int n = 0; n < 40; ++n) {
      EXPECT_TRUE(conn.exec("select '" + big + "'")) << conn.diagnostic();
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(capture);
  EXPECT_NE(err.content().find(" config error: log is not a regular file: " + fifo + "\n"),
            std::string::npos)
      << err.content();
}

// Rotating the log while connections write to it loses no line: a
// rotation that renames the log and later compresses and removes the
// renamed file (logrotate's "create", or mv by hand) finds each line
// written after the rename in the new log, and one that copies and
// truncates it ("copytruncate") finds the next lines at the start of the
// truncated file, without a gap. The delivery thread's failure lines follow
// the name as the connection's own lines do.
TEST(Alert, RotatingTheLogLosesNoLine) {
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  struct Case {
    const char* name;
    const char* threaded;
    bool copyTruncate;
  };
  const Case cases[] = {{"rename", "0", false},
                        {"rename, delivery thread", "1", false},
                        {"copytruncate", "0", true}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "alert_rotate" + std::to_string(number++);
    const std::string log = OdbcFixture::get().dir() + "/" + name + ".log";
    const std::string rotated = log + ".1";
    AlertSource source(name, "2",
                       {{"smtp", unreachable},
                        {"mail_from", sender},
                        {"mail_to", recipient},
                        {"threaded_delivery", c.threaded}});
    const bool threaded = c.threaded[0] == '1';
    auto alertLine = [](int n) {
      return unauthorized + ": select 'rotate-" + std::to_string(n) + "'";
    };
    // Each refusal writes its alert's line, and its failed mail a second.
    const std::string failureLine =
        std::string(threaded ? "smtp error" : "smtp alert error") + ": cannot connect to 127.0.0.1";
    auto fileLines = [](const std::string& path) {
      std::vector<std::string> lines;
      std::ifstream in(path, std::ios::binary);
      for (std::string line; std::getline(in, line);) lines.push_back(splitStamp(line).second);
      return lines;
    };
    std::vector<std::string> kept;          // every line the rotation kept, and the log's
    std::vector<std::string> rotatedLines;  // the renamed file's, before its removal
    auto keep = [&](const std::vector<std::string>& lines) {
      kept.insert(kept.end(), lines.begin(), lines.end());
    };
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(name)) << conn.diagnostic();
      auto refuse = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
          EXPECT_FALSE(conn.exec("select 'rotate-" + std::to_string(n) + "'"));
        }
      };
      // Until the delivery thread has written the failure lines of the
      // first `count` alerts, in either file.
      auto delivered = [&](std::size_t count) {
        for (int wait = 0; wait < 600; ++wait) {
          std::size_t failures = 0;
          for (const std::string& path : {log, rotated}) {
            for (const std::string& line : fileLines(path)) failures += line.rfind("smtp", 0) == 0;
          }
          if (failures >= count) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the delivery thread did not write " << count << " failure lines";
      };
      refuse(0, 10);
      if (c.copyTruncate) {
        keep(fileLines(log));
        ASSERT_EQ(::truncate(log.c_str(), 0), 0);
        refuse(10, 20);
      } else {
        ASSERT_EQ(::rename(log.c_str(), rotated.c_str()), 0);
        refuse(10, 20);
        if (threaded) delivered(20);
        // The rotation compresses the renamed file, then removes it.
        rotatedLines = fileLines(rotated);
        keep(rotatedLines);
        ASSERT_EQ(::unlink(rotated.c_str()), 0);
      }
      refuse(20, 30);
    }  // the release lets the delivery thread finish
    const std::vector<std::string> current = fileLines(log);
    keep(current);
    const std::multiset<std::string> found(kept.begin(), kept.end());
    for (int n = 0; n < 30; ++n) EXPECT_EQ(found.count(alertLine(n)), 1u) << alertLine(n);
    EXPECT_EQ(found.count(failureLine), 30u);
    EXPECT_EQ(kept.size(), 60u);
    if (c.copyTruncate) {
      // Appended at the start of the truncated file, not after a gap of
      // NUL bytes where the old end was.
      ASSERT_FALSE(current.empty());
      EXPECT_EQ(current.front(), alertLine(10));
    } else {
      // Nothing written after the rename went to the renamed file.
      for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(std::count(rotatedLines.begin(), rotatedLines.end(), alertLine(n)), n < 10 ? 1 : 0)
            << alertLine(n);
      }
      // Created again as at connect: no access for others.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      struct stat info {};
      ASSERT_EQ(::stat(log.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);
    }
  }
}

// Starts alert_client on `dsn` with `statements` "select 'answer-<n>'", its
// standard output into `out` and its standard error on `errFd`, with the
// signal dispositions and mask a new program expects whatever this test
// process has; `environment` is added to this process's. Waits for it and
// gives its wait status and how long it ran.
std::pair<int, std::chrono::steady_clock::duration> spawnClient(
    const std::string& dsn, int statements, const TempPath& out, int errFd,
    const std::vector<std::string>& environment = {}) {
  std::vector<std::string> args = {KESTRUNE_ALERT_CLIENT, dsn};
  for (int n = 0; n < statements; ++n) {
    args.push_back("select 'answer-" + std::to_string(n) + "'");
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.push_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errFd != STDERR_FILENO) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
    ::waitpid(pid, &status, 0);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return {status, took};
}

// A log that cannot be opened is reported on the application's standard
// error. When that is a pipe whose reader has gone, the write fails there
// (EPIPE) and must not raise SIGPIPE, whose default action would end the
// application: the connection runs without a log and answers.
TEST(Alert, AConfigErrorOnAClosedStandardErrorDoesNotEndTheApplication) {
  AlertSource source("alert_closed_stderr", "1", {{"exec", "cat > /dev/null"}});
  // The data source's log is a directory.
  std::filesystem::create_directory(OdbcFixture::get().dir() + "/alert_closed_stderr.log");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  TempPath out;
  const auto [status, took] = spawnClient(source.name(), 2, out, ends[1]);
  ::close(ends[1]);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out.content(), "answer-0\nanswer-1\n");
}

// With the Driver Manager's connection pooling a connection that the
// application frees stays in unixODBC's pool, and the driver's last release
// never comes before the process exits. At exit the delivery thread gets a
// short grace, then every alert it did not deliver gets its "not delivered"
// line: each alert has either run its command or left that line, and the
// exit comes within the bound of a last release.
TEST(Alert, WithConnectionPoolingEveryQueuedAlertLeavesATraceAtExit) {
  OdbcFixture& odbc = OdbcFixture::get();
  char pattern[] = "/tmp/kestrune_pooling.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    std::ifstream in(odbc.dir() + "/odbcinst.ini");
    std::ofstream ini(dir + "/odbcinst.ini");
    ini << in.rdbuf() << "\n[KestrunePooled]\nDriver=" << odbc.driverPath()
        << "\nCPTimeout=120\n\n[ODBC]\nPooling=Yes\n";
  }
  const struct {
    const char* name;
    int alerts;
    const char* pause;  // each command's run time
    std::size_t leastRun;
  } cases[] = {
      {"alert_pooled_short", 3, "0.5", 2},
      {"alert_pooled_long", 6, "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempPath ran;
    AlertSource source(c.name, "1",
                       {{"exec", std::string("sleep ") + c.pause +
                                     "; text=$(cat); printf '%s\\n' \"$text\" >> " + ran.path()}},
                       "KestrunePooled");
    TempPath out;
    const auto [status, took] =
        spawnClient(source.name(), c.alerts, out, STDERR_FILENO, {"ODBCSYSINI=" + dir});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(took, std::chrono::seconds(8));
    // A command ended at exit may have written nothing yet; it has its line.
    std::size_t commands = 0;
    std::istringstream content(ran.content());
    for (std::string line; std::getline(content, line);) {
      if (line.rfind("select 'answer-", 0) == 0) ++commands;
    }
    std::size_t alerts = 0;
    std::size_t notDelivered = 0;
    for (const std::string& line : source.logLines()) {
      const std::string text = splitStamp(line).second;
      if (text.rfind(unauthorized + ": select 'answer-", 0) == 0) ++alerts;
      if (text.rfind("exec error: not delivered: ", 0) == 0) ++notDelivered;
    }
    EXPECT_EQ(alerts, static_cast<std::size_t>(c.alerts));
    EXPECT_EQ(commands + notDelivered, static_cast<std::size_t>(c.alerts))
        << commands << " commands ran, " << notDelivered << " not delivered";
    EXPECT_GE(commands, c.leastRun);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
