// The delivery thread and its queue, fed directly with jobs and stopped as
// the release of the last environment stops it. Mails go to aiosmtpd on
// loopback.
#include "odbc/alerts/alert_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc/alerts/smtp_client.h"
#include "odbc/platform/locks.h"
#include "tests/odbc/alerts/alert_test_support.h"
#include "tests/odbc/alerts/smtp_test_server.h"

namespace {

const std::string sender = "kestrune@db.example.test";
const std::string recipient = "dba@example.test";

AlertJob* mailJob(const std::string& smtp, const std::string& subject,
                  SharedLog log = nullptr) {
  return new AlertJob(smtp, sender, recipient, "", subject, "text of " + subject,
                      std::move(log), fixedAlertTime());
}

// What the release of the last environment does.
void releaseLastEnvironment() {
  ScopedLock lock(environmentMutex);
  environmentCount = 0;
  stopDeliveryThread();
}

// Waits until `done` holds or `seconds` pass.
template <typename Predicate>
void waitUntil(Predicate done, int seconds) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class AlertQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedLock lock(environmentMutex);
    environmentCount = 1;
  }
  void TearDown() override { releaseLastEnvironment(); }
};

TEST_F(AlertQueue, AlertsFromManyThreadsAreEachDeliveredOnceInTheirOrder) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  constexpr int producers = 8;
  constexpr int total = 100;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int n = p; n < total; n += producers) {
        queueAlert(mailJob(server.address(), "alert " + std::to_string(n)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  server.waitForMails(total, 120);
  releaseLastEnvironment();

  auto mails = server.mails();
  ASSERT_EQ(mails.size(), static_cast<std::size_t>(total));
  std::vector<int> lastSeen(producers, -1);
  std::vector<bool> seen(total, false);
  for (const RecordedMail& mail : mails) {
    std::size_t at = mail.raw.find("Subject: alert ");
    ASSERT_NE(at, std::string::npos);
    int n = std::atoi(mail.raw.c_str() + at + 15);
    ASSERT_TRUE(n >= 0 && n < total);
    EXPECT_FALSE(seen[n]) << "alert " << n << " twice";
    seen[n] = true;
    // One producer's alerts arrive in the order it queued them.
    EXPECT_GT(n, lastSeen[n % producers]);
    lastSeen[n % producers] = n;
  }
}

TEST_F(AlertQueue, ANewThreadStartsAfterAStop) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  // A stop with nothing ever queued returns at once.
  releaseLastEnvironment();
  for (int round = 0; round < 3; ++round) {
    SetUp();
    queueAlert(mailJob(server.address(), "round " + std::to_string(round)));
    EXPECT_EQ(server.waitForMails(round + 1, 60).size(),
              static_cast<std::size_t>(round + 1));
    releaseLastEnvironment();
  }
}

TEST_F(AlertQueue, RunsTheCommandOfAJobWithoutMail) {
  TempPath out;
  queueAlert(new AlertJob("", "", "", "cat > " + out.path(), "Subject",
                          "line one\nline two", nullptr, fixedAlertTime()));
  releaseLastEnvironment();
  EXPECT_EQ(out.content(), "Subject\nline one\nline two");
}

TEST_F(AlertQueue, FailuresAreLoggedWithTheAlertsTimeAndTheDescriptorIsClosed) {
  TempLog log;
  ASSERT_NE(log.stream(), nullptr);
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  SharedLog shared = shareLog(log.stream());
  ASSERT_NE(shared, nullptr);
  const int logFd = shared->fd();
  std::fprintf(log.stream(), "earlier line\n");
  queueAlert(mailJob(unreachable, "s", std::move(shared)));
  releaseLastEnvironment();
  EXPECT_FALSE(isOpenDescriptor(logFd));
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(fixedAlertStamp()) +
                          " smtp error: cannot connect to 127.0.0.1");
}

// Past the queue's bound a job is not queued: its mail and its command are
// each reported at once, and every job is either delivered or reported.
TEST_F(AlertQueue, AJobPastTheBoundIsReportedAtOnce) {
  TempLog log;
  SharedLog shared = shareLog(log.stream());
  ASSERT_NE(shared, nullptr);
  TempPath gate;
  TempPath out;
  // The thread is held by this command until the gate exists: the queue fills.
  queueAlert(new AlertJob("", "", "", "while [ ! -e " + gate.path() +
                                          " ]; do sleep 0.05; done",
                          "gate", "", nullptr, fixedAlertTime()));
  const std::string unreachable = "127.0.0.1:" + std::to_string(unusedLoopbackPort());
  const std::string big(alertQueueLimit / 8, 'x');
  constexpr int total = 12;
  for (int n = 0; n < total; ++n) {
    queueAlert(new AlertJob(unreachable, sender, recipient, "wc -c >> " + out.path(),
                            "s", big, shared, fixedAlertTime()));
  }
  const std::string stamp = fixedAlertStamp();
  std::vector<std::string> lines = log.lines();
  const int refused = static_cast<int>(lines.size() / 2);
  EXPECT_GE(refused, total - 7);  // each job holds more than an eighth
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], stamp + (i % 2 == 0
                                     ? " smtp error: not sent: the alert queue is full"
                                     : " exec error: not run: the alert queue is full"));
  }

  { std::ofstream open(gate.path()); }
  const int delivered = total - refused;
  // Delivered before the release, which gives the queue only a short grace:
  // each job's mail has failed and its command has counted the text.
  const std::size_t lineCount = lines.size();
  waitUntil(
      [&] {
        const std::string counted = out.content();
        return log.lines().size() >= lineCount + delivered &&
               std::count(counted.begin(), counted.end(), '\n') >= delivered;
      },
      120);
  releaseLastEnvironment();
  lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * refused + delivered));
  for (std::size_t i = 2 * refused; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], stamp + " smtp error: cannot connect to 127.0.0.1");
  }
  std::string counts;
  for (int n = 0; n < delivered; ++n) counts += std::to_string(big.size() + 2) + "\n";
  EXPECT_EQ(out.content(), counts);
}

// The stop gives the queue a short grace, whatever it holds: a mail under
// way or a command that runs is dropped or ended, and every job still
// queued gets its line saying it was not delivered. No process of a
// command is left, not even a zombie.
TEST_F(AlertQueue, StopReturnsWithinAFewSecondsWhateverTheQueueHolds) {
  SmtpTestServer late("late");  // answers after 30 s, inside a wait's limit
  ASSERT_NE(late.port(), 0);
  TempPath pids;
  const std::string recordPid = "echo $$ >> " + pids.path() + "; ";
  const struct {
    const char* name;
    std::string smtp;
    std::string exec;
    int jobs;
    const char* first;  // the line of the job under way
    const char* rest;   // the line of each job still queued
  } cases[] = {
      {"server answering late", late.address(), "", 3,
       "smtp error: not delivered: the driver was released while the mail was being sent",
       "smtp error: not delivered: the driver was released before the mail was sent"},
      {"slow command", "", recordPid + "exec sleep 6", 5,
       "exec error: not delivered: the command was ended when the driver was released",
       "exec error: not delivered: the driver was released before the command ran"},
      {"endless command", "", recordPid + "while :; do sleep 1; done", 2,
       "exec error: not delivered: the command was ended when the driver was released",
       "exec error: not delivered: the driver was released before the command ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TempLog log;
    SharedLog shared = shareLog(log.stream());
    ASSERT_NE(shared, nullptr);
    for (int n = 0; n < c.jobs; ++n) {
      queueAlert(new AlertJob(c.smtp, c.smtp.empty() ? "" : sender, recipient, c.exec,
                              "s" + std::to_string(n), "m", shared, fixedAlertTime()));
    }
    shared.reset();
    // Under way: the mail waits for its greeting, the command runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    releaseLastEnvironment();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

    const std::string stamp = std::string(fixedAlertStamp()) + " ";
    std::vector<std::string> expected(c.jobs, stamp + c.rest);
    expected[0] = stamp + c.first;
    EXPECT_EQ(log.lines(), expected);
  }
  // Only the first command of each case ran, and it is gone and reaped.
  std::istringstream started(pids.content());
  int count = 0;
  for (pid_t pid; started >> pid; ++count) {
    EXPECT_EQ(::kill(pid, 0), -1) << "command " << pid << " still there";
  }
  EXPECT_EQ(count, 2);
}

TEST(DeliverAlertJob, LogsBothFailuresThroughItsLog) {
  TempLog log;
  ASSERT_NE(log.stream(), nullptr);
  SharedLog shared = shareLog(log.stream());
  ASSERT_NE(shared, nullptr);
  const int logFd = shared->fd();
  // With no descriptor to spare, neither the socket nor the command's pipe
  // can be made.
  EXPECT_TRUE(runWithoutSpareDescriptors([&] {
    {
      AlertJob job("127.0.0.1:25", sender, recipient, "cat", "s", "m",
                   std::move(shared), fixedAlertTime());
      deliverAlertJob(job);
    }
    // The job held the last share of the descriptor.
    if (isOpenDescriptor(logFd)) std::_Exit(4);
  }));
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string stamp = fixedAlertStamp();
  EXPECT_EQ(lines[0], stamp + " smtp error: socket error");
  EXPECT_EQ(lines[1], stamp + " exec error: cat: Too many open files");
}

TEST(DeliverAlertJob, WithoutALogFailuresLeaveNoTrace) {
  TempLog log;
  int before = ::dup(0);
  ::close(before);
  AlertJob job("127.0.0.1:" + std::to_string(unusedLoopbackPort()), sender,
               recipient, "", "s", "m", nullptr, fixedAlertTime());
  deliverAlertJob(job);
  // Nothing was closed that the job did not own, and nothing was left open.
  int after = ::dup(0);
  ::close(after);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(log.lines().empty());
}

// With threaded delivery no job is ever delivered on the caller's thread.
// When the thread cannot start (here: no descriptor is left for it), the job
// stays queued with a line saying why; the next alert that finds room starts
// the thread, which delivers both in order. A queue whose thread never
// starts, not even at the stop, is reported there as not delivered.
TEST(DeliveryThreadCannotStart, JobsWaitForALaterAlertOrAreReportedAtTheStop) {
  TempLog log;
  SharedLog shared = shareLog(log.stream());
  ASSERT_NE(shared, nullptr);
  TempPath out;
  const std::string command = "cat >> " + out.path() + "; echo >> " + out.path();
  auto job = [&](const char* subject) {
    return new AlertJob("", "", "", command, subject, "m", shared, fixedAlertTime());
  };
  // Closed in the child once the thread and its command are to have room.
  std::vector<int> spare;
  for (int n = 0; n < 8; ++n) spare.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(runWithoutSpareDescriptors([&] {
    auto oneEnvironment = [] {
      ScopedLock lock(environmentMutex);
      environmentCount = 1;
    };
    oneEnvironment();
    queueAlert(job("never"));
    releaseLastEnvironment();
    oneEnvironment();
    queueAlert(job("first"));
    for (int fd : spare) ::close(fd);
    queueAlert(job("second"));
    // Delivered before the release, which gives the queue only a short grace.
    waitUntil([&] { return out.content() == "first\nm\nsecond\nm\n"; }, 60);
    releaseLastEnvironment();
  }));
  for (int fd : spare) ::close(fd);
  const std::string stamp = std::string(fixedAlertStamp()) + " exec error: ";
  const std::string notStarted =
      stamp + "delivery could not start: Too many open files; the alert stays queued";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                notStarted,
                stamp + "not delivered: the driver was released before the command ran",
                notStarted}));
  EXPECT_EQ(out.content(), "first\nm\nsecond\nm\n");
}

// A process may end while the delivery thread waits for work or is busy
// delivering, without freeing its environment: it must end at once, neither
// aborting nor hanging on the thread.
TEST(DeliveryThreadAtExit, ProcessEndsWhileTheThreadWaits) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  EXPECT_EXIT(
      {
        {
          ScopedLock lock(environmentMutex);
          environmentCount = 1;
        }
        queueAlert(mailJob(server.address(), "s"));
        server.waitForMails(1, 30);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeliveryThreadAtExit, ProcessEndsWhileTheThreadDelivers) {
  EXPECT_EXIT(
      {
        {
          ScopedLock lock(environmentMutex);
          environmentCount = 1;
        }
        queueAlert(new AlertJob("", "", "", "sleep 2", "s", "m", nullptr,
                                fixedAlertTime()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
