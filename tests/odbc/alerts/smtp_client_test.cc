// Mails go to real SMTP servers on loopback: aiosmtpd records what it
// accepted; small servers of our own misbehave as the field does.
#include "odbc/alerts/smtp_client.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "odbc/alerts/cancellation.h"
#include "tests/odbc/alerts/smtp_test_server.h"

namespace {

const std::string sender = "kestrune@db.example.test";
const std::string recipient = "dba@example.test";

std::string headerFor(const std::string& subject) {
  return "From: <" + sender + ">\r\nTo: <" + recipient + ">\r\nSubject: " +
         subject + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
}

// What a text reads as after the trip: line breaks become CR LF, and the
// end of the mail adds one.
std::string asMailLines(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') lines += '\r';
    lines += text[i];
  }
  return lines + "\r\n";
}

TEST(SendAlertMail, DeliversHeaderAndBody) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  std::string err = "untouched";
  ASSERT_TRUE(sendAlertMail(server.address(), sender, recipient,
                            "Unauthorized SQL statement",
                            "select * from users where name = 'x'", err))
      << err;
  EXPECT_EQ(err, "untouched");

  auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, sender);
  EXPECT_EQ(mails[0].to, recipient);
  EXPECT_EQ(mails[0].helo, "host");
  EXPECT_EQ(mails[0].raw, headerFor("Unauthorized SQL statement") +
                              "select * from users where name =3D 'x'\r\n");
  EXPECT_EQ(mails[0].body, "select * from users where name = 'x'\r\n");
}

TEST(SendAlertMail, BodyArrivesIntactWhateverItHolds) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const std::string bodies[] = {
      "",
      "before\n.\nafter",
      ".\n.\n.",
      ".starts with a period\n..two of them",
      // the period lands at the start of a line behind a soft break
      std::string(73, 'x') + ".\nend",
      "cr lf\r\nlone cr\rdel \x7F tab\there=there\t\ntrailing blank \nend",
      "high bytes \xC3\xA9\xFF and nul-free controls \x01\x1B",
      std::string(200000, 'q') + "\nlong line and a large mail",
  };
  for (const std::string& body : bodies) {
    std::string err;
    EXPECT_TRUE(sendAlertMail(server.address(), sender, recipient, "Subject",
                              body, err))
        << err;
  }
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), std::size(bodies));
  for (std::size_t i = 0; i < mails.size(); ++i) {
    EXPECT_EQ(mails[i].body, asMailLines(bodies[i])) << "body " << i;
  }
  // An empty text: the header, the blank line, the line that the end of
  // the mail closes, and nothing else.
  EXPECT_EQ(mails[0].raw, headerFor("Subject") + "\r\n");
}

TEST(SendAlertMail, ReadsThePortPartOfTheServerText) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const std::string port = std::to_string(server.port());
  const std::string servers[] = {
      "127.0.0.1:" + port,
      "127.0.0.1: " + port,   // blanks before the number are skipped
      "127.0.0.1:" + port + "x",  // trailing text is ignored
      "localhost:" + port,    // a name goes through the resolver
  };
  for (const std::string& text : servers) {
    std::string err;
    EXPECT_TRUE(sendAlertMail(text, sender, recipient, "s", "b", err))
        << text << ": " << err;
  }
  EXPECT_EQ(server.mails().size(), std::size(servers));
}

// Only one line of a reply is bounded, not the reply: a greeting of 20 lines
// (about 1.4 KB) still lets the mail through.
TEST(SendAlertMail, ReadsAReplyOfAnyNumberOfLines) {
  SmtpTestServer server("long-greeting");
  ASSERT_NE(server.port(), 0);
  std::string err;
  EXPECT_TRUE(sendAlertMail(server.address(), sender, recipient, "s", "b", err))
      << err;
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].raw, headerFor("s") + "b\r\n");
}

TEST(SendAlertMail, ConnectsToPort25WithoutAPort) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(25);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    GTEST_SKIP() << "loopback port 25 is not available to this test";
  }
  // Hang up on the client: it reached port 25 if it fails reading the
  // greeting rather than connecting.
  std::thread hangUp([listener] {
    int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
  });
  std::string err;
  EXPECT_FALSE(sendAlertMail("127.0.0.1", sender, recipient, "s", "b", err));
  hangUp.join();
  ::close(listener);
  EXPECT_EQ(err.rfind("error reading data from socket: ", 0), 0u) << err;
}

struct ServerFailure {
  const char* mode;
  std::string err;
};

TEST(SendAlertMail, ReportsEachWayTheServerFails) {
  const ServerFailure cases[] = {
      {"greet-554",
       "SMTP server return error: 554-5.3.2 no service here\r\n"
       "554 5.3.2 try later\r\n"},
      {"close", "error reading data from socket: Connection reset by peer"},
      {"no-code", "invalid SMTP response code: hello there\r\n"},
      {"long-line", "error reading data from socket: Message too long"},
      {"refuse-rcpt",
       "SMTP server return error: 550 5.1.1 <" + recipient +
           ">: no such mailbox\r\n"},
      {"reject-data", "SMTP server return error: 554 5.6.0 message refused\r\n"},
      // Each reply is read to its last line, however it arrives: otherwise
      // every later reply is taken for the one before it, and the refusal
      // of the mail goes unnoticed.
      {"split-reject", "SMTP server return error: 554 5.6.0 message refused\r\n"},
  };
  for (const ServerFailure& c : cases) {
    SmtpTestServer server(c.mode);
    ASSERT_NE(server.port(), 0) << c.mode;
    std::string err;
    EXPECT_FALSE(sendAlertMail(server.address(), sender, recipient, "s", "b", err))
        << c.mode;
    EXPECT_EQ(err, c.err) << c.mode;
    EXPECT_TRUE(server.mails().empty()) << c.mode;
  }
}

TEST(SendAlertMail, ReportsServersItCannotReach) {
  const std::string unused = std::to_string(unusedLoopbackPort());
  const struct {
    std::string server;
    std::string err;
  } cases[] = {
      {"127.0.0.1:" + unused, "cannot connect to 127.0.0.1"},
      {"localhost:" + unused, "cannot connect to localhost"},
      {"127.0.0.1:smtp", "invalid port number: 127.0.0.1"},
      {"127.0.0.1:", "invalid port number: 127.0.0.1"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(sendAlertMail(c.server, sender, recipient, "s", "b", err))
        << c.server;
    EXPECT_EQ(err, c.err) << c.server;
  }
  // A name that does not resolve: the resolver's own reason follows (which
  // one depends on whether a name server can be reached here).
  std::string err;
  EXPECT_FALSE(sendAlertMail("no-such-host.invalid:25", sender, recipient, "s", "b", err));
  const std::string failed = "failed resolving no-such-host.invalid: ";
  EXPECT_EQ(err.rfind(failed, 0), 0u) << err;
  EXPECT_GT(err.size(), failed.size()) << err;
}

// A process forked right after a mail looked its server up by name (the
// resolver's helpers of the parent are still about) mails by name as the
// parent does, within the same time.
TEST(SendAlertMail, AForkedChildLooksTheServerUpAsItsParentDoes) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const std::string byName = "localhost:" + std::to_string(server.port());
  for (int round = 0; round < 3; ++round) {
    std::string err;
    ASSERT_TRUE(sendAlertMail(byName, sender, recipient, "s", "parent", err)) << err;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool timedOut = false;
      const bool sent = sendAlertMailWithin(std::chrono::seconds(10), timedOut, byName,
                                            sender, recipient, "s", "child", err);
      if (!sent) std::fprintf(stderr, "child: %s\n", err.c_str());
      ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(server.mails().size(), 6u);
}

// Neither a server that never answers nor one that trickles an endless reply
// can hold a mail past its time limit; only running out of time counts as
// a time-out.
TEST(SendAlertMailWithin, EndsWhenItsTimeIsUp) {
  using std::chrono::steady_clock;
  const std::string reading = "error reading data from socket: ";
  const struct {
    const char* mode;
    bool timedOut;
    std::string err;
  } cases[] = {
      {"stall", true, reading + "Connection timed out"},
      {"trickle", true, reading + "Connection timed out"},
      {"close", false, reading + "Connection reset by peer"},
      {"refuse-rcpt", false,
       "SMTP server return error: 550 5.1.1 <" + recipient + ">: no such mailbox\r\n"},
  };
  for (const auto& c : cases) {
    SmtpTestServer server(c.mode);
    ASSERT_NE(server.port(), 0) << c.mode;
    std::string err;
    bool timedOut = !c.timedOut;
    const auto start = steady_clock::now();
    EXPECT_FALSE(sendAlertMailWithin(std::chrono::seconds(2), timedOut,
                                     server.address(), sender, recipient, "s",
                                     "b", err));
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20)) << c.mode;
    EXPECT_EQ(timedOut, c.timedOut) << c.mode;
    EXPECT_EQ(err, c.err) << c.mode;
  }
}

TEST(SendAlertMail, RefusesLineBreaksInHeaderFields) {
  SmtpTestServer server("record");
  ASSERT_NE(server.port(), 0);
  const struct {
    std::string from, to, subject, err;
  } cases[] = {
      {sender, recipient, "Alert\r\nBcc: victim@example.test",
       "invalid mail header: line break in Subject"},
      {sender, recipient, "Alert\nX-Injected: yes",
       "invalid mail header: line break in Subject"},
      {sender, recipient, "Alert\r", "invalid mail header: line break in Subject"},
      {sender + ">\r\nRCPT TO: <victim@example.test", recipient, "s",
       "invalid mail header: line break in From"},
      {sender, recipient + ">\r\nDATA\r\n", "s",
       "invalid mail header: line break in To"},
      {sender, recipient + "\n", "s", "invalid mail header: line break in To"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(sendAlertMail(server.address(), c.from, c.to, c.subject, "b", err));
    EXPECT_EQ(err, c.err);
  }
  // Nothing of the refused mails reached the server: the next good mail is
  // the only one, with its own single recipient.
  std::string err;
  ASSERT_TRUE(sendAlertMail(server.address(), sender, recipient, "s", "b", err))
      << err;
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, recipient);
  EXPECT_EQ(mails[0].raw, headerFor("s") + "b\r\n");
}

// A name server that never answers must not hold a mail past its
// cancellation (the stop of the delivery thread). Runs in a child with a
// mount and network namespace of its own, whose resolv.conf names a loopback
// name server that swallows every query.
TEST(SendAlertMail, ANameLookupThatHangsGivesWayToTheCancellation) {
  constexpr int noNamespaces = 77;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char conf[] = "/tmp/kestrune-resolv-XXXXXX";
    const int confFd = ::mkstemp(conf);
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    if (confFd < 0 || ::write(confFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      ::unlink(conf);
      ::_exit(noNamespaces);
    }
    ::unlink(conf);
    // Loopback up, and a name server on it that reads nothing.
    const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    ::ioctl(control, SIOCGIFFLAGS, &loopback);
    loopback.ifr_flags |= IFF_UP;
    const int swallow = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0 ||
        ::bind(swallow, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::_exit(noNamespaces);
    }
    Cancellation cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      cancel.cancel();
    });
    std::string err;
    bool timedOut = false;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = sendAlertMailWithin(std::chrono::seconds(60), timedOut,
                                          "mail.example.test", sender, recipient,
                                          "s", "b", err, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    if (sent) ::_exit(1);
    if (took > std::chrono::seconds(5)) ::_exit(2);
    if (took < std::chrono::milliseconds(900)) ::_exit(4);  // nothing hung
    ::_exit(err == "failed resolving mail.example.test: Operation canceled" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == noNamespaces) GTEST_SKIP() << "no namespaces to run in";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: sent, 2: not cut short, 3: another error, 4: the lookup did not hang";
}

}  // namespace
