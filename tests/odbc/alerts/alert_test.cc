// Alerts as an application raises them: statements through the unixODBC
// Driver Manager into the built driver, with SQLite as the real data source
// and aiosmtpd on loopback as the mail server. A rules directory of its own
// and empty makes every statement of a data source in Alert mode an
// "Unauthorized SQL statement" that still runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc/alerts/smtp_client.h"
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

TEST(Alert, ThreadedAlertsFromEightThreadsAllArriveBeforeTheLastDisconnectReturns) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  AlertSource source("alert_threaded", "1", mailTo(server, "1"));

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

  // No waiting here: freeing the last environment waited for the queue.
  std::vector<RecordedMail> mails = server.mails();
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
// disconnect: the delivery thread must have ended by then, with its queue
// delivered, and a reloaded driver starts a thread of its own.
TEST(Alert, QueuedAlertsAreDeliveredBeforeTheDriverUnloads) {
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
    EXPECT_EQ(server.mails().size(), static_cast<std::size_t>(5 * round));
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
// data source's log, which it could write to or keep open.
TEST(Alert, CommandInheritsNoLogDescriptor) {
  for (const char* threaded : {"0", "1"}) {
    SCOPED_TRACE(std::string("threaded_delivery ") + threaded);
    TempPath out;
    const std::string name = std::string("alert_fds_") + threaded;
    AlertSource source(name, "1",
                       {{"exec", "ls -l /proc/$$/fd > " + out.path()},
                        {"threaded_delivery", threaded}});
    {
      TestConnection conn;
      ASSERT_TRUE(conn.connect(source.name())) << conn.diagnostic();
      ASSERT_TRUE(conn.exec("select 'x'")) << conn.diagnostic();
    }
    ASSERT_EQ(source.logLines().size(), 1u);
    const std::string fds = out.content();
    EXPECT_NE(fds.find(" -> "), std::string::npos) << fds;  // the command ran
    EXPECT_EQ(fds.find(name + ".log"), std::string::npos) << fds;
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
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(server.mails().size(), static_cast<std::size_t>(total));
  std::vector<std::string> lines = source.logLines();
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(total));  // no error lines
}

// A mail server that accepts and never answers must not hold the release of
// the last environment (inside the application's last SQLDisconnect) for a
// time limit per queued mail: once a mail to it has timed out during the
// stop, the alerts still queued for it are reported at once. Alerts for a
// server that works are still delivered before the release returns.
TEST(Alert, TheLastDisconnectOutlastsAStalledServerByAboutOneTimeLimit) {
  SmtpTestServer stalled("stall");
  SmtpTestServer working("record");
  ASSERT_NE(stalled.port(), 0);
  ASSERT_NE(working.port(), 0);
  AlertSource toStalled("alert_stalled", "1", mailTo(stalled, "1"));
  AlertSource toWorking("alert_working", "1", mailTo(working, "1"));

  const auto start = std::chrono::steady_clock::now();
  {
    TestConnection first;
    TestConnection second;
    ASSERT_TRUE(first.connect(toStalled.name())) << first.diagnostic();
    ASSERT_TRUE(second.connect(toWorking.name())) << second.diagnostic();
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(first.exec("select " + std::to_string(n))) << first.diagnostic();
    }
    ASSERT_TRUE(second.exec("select 'after'")) << second.diagnostic();
  }  // the last environment goes here
  EXPECT_LT(std::chrono::steady_clock::now() - start, mailTimeLimit * 2);

  ASSERT_EQ(working.mails().size(), 1u);
  EXPECT_EQ(working.mails()[0].body, "select 'after'\r\n");
  std::vector<std::string> lines = toStalled.logLines();
  ASSERT_EQ(lines.size(), 8u);
  int failures = 0;
  for (const std::string& line : lines) {
    if (splitStamp(line).second.rfind("smtp error: ", 0) == 0) ++failures;
  }
  EXPECT_EQ(failures, 4);
}

}  // namespace
