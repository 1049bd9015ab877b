// Starts one of the loopback SMTP servers of smtp_test_server.py for a test
// and reads back the mails it recorded.
#ifndef KESTRUNE_TESTS_ODBC_ALERTS_SMTP_TEST_SERVER_H_
#define KESTRUNE_TESTS_ODBC_ALERTS_SMTP_TEST_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct RecordedMail {
  std::string from;
  std::string to;    // recipients, one a line
  std::string helo;  // the name the client gave in HELO
  std::string raw;   // header and body as received, dots unstuffed
  std::string body;  // the body decoded from quoted-printable
};

class SmtpTestServer {
 public:
  // Starts the server in `mode` (see the script) and waits for its port.
  // port() is 0 when it failed to start.
  explicit SmtpTestServer(const std::string& mode);
  ~SmtpTestServer();

  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address() const;

  // The mails recorded so far, in the order they arrived.
  std::vector<RecordedMail> mails() const;

  // Waits until at least `count` mails are recorded or `seconds` pass.
  std::vector<RecordedMail> waitForMails(std::size_t count, int seconds) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// A loopback port on which nothing listens (bound once, then released).
int unusedLoopbackPort();

#endif  // KESTRUNE_TESTS_ODBC_ALERTS_SMTP_TEST_SERVER_H_
