#include "odbc/alerts/smtp_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "odbc/alerts/quoted_printable.h"
#include "odbc/alerts/socket.h"

namespace {

const char newline[] = "\r\n";

// One line of a reply may hold 1023 bytes, its line feed included.
constexpr int replyBufferSize = 1024;
// Of a longer reply, this much is kept for an error text.
constexpr std::size_t replyKeptSize = 64 * 1024;

std::string errorText(int number) {
  char buffer[256];
  // GNU strerror_r: returns a static text or fills `buffer`; thread-safe.
  return ::strerror_r(number, buffer, sizeof buffer);
}

bool holdsLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Doubles the "." that begins any line, counting lines from the start and
// after every CR LF, so that no line of the text reads as the end of DATA.
std::string stuffDots(const std::string& text) {
  std::string stuffed;
  stuffed.reserve(text.size() + 16);
  bool lineStart = true;
  char previous = '\0';
  for (char c : text) {
    if (lineStart && c == '.') stuffed += '.';
    stuffed += c;
    lineStart = previous == '\r' && c == '\n';
    previous = c;
  }
  return stuffed;
}

// The whole mail text that follows DATA, its end marker included.
std::string buildMailText(const std::string& from, const std::string& to,
                          const std::string& subject, const std::string& body) {
  std::string header;
  header += "From: <" + from + ">" + newline;
  header += "To: <" + to + ">" + newline;
  header += "Subject: " + subject + newline;
  header += std::string("Content-Transfer-Encoding: quoted-printable") + newline;
  std::string msg = stuffDots(header + newline + encodeQuotedPrintable(body));
  msg += "\r\n.\r\n";
  return msg;
}

// True when a line that begins with `head` (its first 4 bytes, zero-filled
// when shorter) announces another line of its reply: a reply code followed
// by "-".
bool announcesMore(const char* head) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return digit(head[0]) && digit(head[1]) && digit(head[2]) && head[3] == '-';
}

// Receives one whole reply into `reply`: its lines may arrive in separate
// receives, and a reply taken short would leave its last line to be read as
// the answer to the next command. The receive in which a complete line
// that announces no further line arrives ends the reply; everything it
// brought belongs to the reply. A reply may have any number of lines; only
// a line is bounded. False, errno set, as receiveSome fails, or with
// EMSGSIZE when a line does not fit.
bool receiveReply(Socket sock, Deadline& deadline, std::string& reply) {
  reply.clear();
  char head[4] = {};
  int lineLength = 0;  // bytes of the line not yet ended
  char chunk[replyBufferSize];
  for (;;) {
    std::size_t received = 0;
    if (!receiveSome(sock, chunk, sizeof chunk, &received, deadline)) {
      return false;
    }
    bool ended = false;
    for (std::size_t i = 0; i < received; ++i) {
      if (lineLength < 4) head[lineLength] = chunk[i];
      ++lineLength;
      if (chunk[i] == '\n') {
        // The last complete line of the receive decides.
        ended = !announcesMore(head);
        std::fill(head, head + 4, '\0');
        lineLength = 0;
      } else if (lineLength >= replyBufferSize - 1) {
        errno = EMSGSIZE;
        return false;
      }
    }
    // A server may talk for as long as the mail's time lasts; what stands
    // in an error text needs no more than its beginning.
    if (reply.size() < replyKeptSize) {
      reply.append(chunk, std::min(received, replyKeptSize - reply.size()));
    }
    if (ended) return true;
  }
}

// Receives one reply and tests its code: 200..399 is success.
bool readReply(Socket sock, Deadline& deadline, std::string& err) {
  std::string reply;
  if (!receiveReply(sock, deadline, reply)) {
    err = "error reading data from socket: " + errorText(errno);
    return false;
  }
  // The reply is read as a C string, up to a NUL byte it may hold.
  const char* buf = reply.c_str();
  // Read as "%d" would: leading blanks skipped, a sign allowed.
  char* end = nullptr;
  errno = 0;
  long code = std::strtol(buf, &end, 10);
  if (end == buf) {
    err = std::string("invalid SMTP response code: ") + buf;
    return false;
  }
  if (errno == ERANGE || code < 200 || code >= 400) {
    err = std::string("SMTP server return error: ") + buf;
    return false;
  }
  return true;
}

// Sends one complete command line (CR LF included by the caller) and tests
// the reply to it.
bool smtpCommand(Socket sock, const std::string& line, Deadline& deadline,
                 std::string& err) {
  if (!sendAll(sock, line.data(), line.size(), deadline)) {
    err = "error sending data to socket: " + errorText(errno);
    return false;
  }
  return readReply(sock, deadline, err);
}

// Reads the port part (":" and a decimal number, blanks before it and
// anything after it allowed) and cuts `server` to the host before the colon.
bool splitServer(std::string& server, int& port) {
  port = 25;
  std::string::size_type colon = server.find(':');
  if (colon == std::string::npos) return true;
  std::string tmp = server.substr(colon + 1);
  server.resize(colon);
  char* end = nullptr;
  long value = std::strtol(tmp.c_str(), &end, 10);
  if (end == tmp.c_str()) return false;
  // Not range-tested: the connection takes it modulo 2^16.
  port = static_cast<int>(value);
  return true;
}

// Connects `sock` to `host`: a dotted address directly, a name through the
// resolver, trying its addresses in order.
bool connectToHost(Socket& sock, const std::string& host, int port,
                   Deadline& deadline, std::string& err) {
  Ipv4Address address = 0;
  if (parseDottedAddress(host, address)) {
    if (connectWithRetry(sock, address, port, deadline)) return true;
    err = "cannot connect to " + host;
    return false;
  }
  std::vector<Ipv4Address> addresses;
  std::string reason;
  if (!resolveHostAddresses(host, addresses, deadline, reason)) {
    err = "failed resolving " + host + ": " + reason;
    return false;
  }
  for (Ipv4Address candidate : addresses) {
    if (connectWithRetry(sock, candidate, port, deadline)) return true;
  }
  err = "cannot connect to " + host;
  return false;
}

bool holdDialogue(Socket sock, const std::string& from, const std::string& to,
                  const std::string& msg, Deadline& deadline,
                  std::string& err) {
  auto command = [&](const std::string& line) {
    return smtpCommand(sock, line, deadline, err);
  };
  if (!readReply(sock, deadline, err)) return false;  // the greeting
  if (!command(std::string("HELO host") + newline)) return false;
  if (!command("MAIL FROM: <" + from + ">" + newline)) return false;
  if (!command("RCPT TO: <" + to + ">" + newline)) return false;
  if (!command(std::string("DATA") + newline)) return false;
  if (!command(msg)) return false;
  // The mail is accepted; a failed QUIT changes nothing about that.
  command(std::string("QUIT") + newline);
  return true;
}

}  // namespace

bool sendAlertMail(std::string server, const std::string& from,
                   const std::string& to, const std::string& subject,
                   const std::string& body, std::string& err) {
  bool timedOut = false;
  return sendAlertMailWithin(mailTimeLimit, timedOut, std::move(server), from,
                             to, subject, body, err);
}

bool sendAlertMailWithin(std::chrono::milliseconds limit, bool& timedOut,
                         std::string server, const std::string& from,
                         const std::string& to, const std::string& subject,
                         const std::string& body, std::string& err,
                         const Cancellation* cancel) {
  timedOut = false;
  // These go into header lines and commands verbatim: a line break in one
  // would let it write lines of its own.
  if (holdsLineBreak(from)) {
    err = "invalid mail header: line break in From";
    return false;
  }
  if (holdsLineBreak(to)) {
    err = "invalid mail header: line break in To";
    return false;
  }
  if (holdsLineBreak(subject)) {
    err = "invalid mail header: line break in Subject";
    return false;
  }

  Socket sock = openStreamSocket();
  if (sock == noSocket) {
    err = "socket error";
    return false;
  }
  Deadline deadline(limit, cancel);
  int port = 25;
  bool delivered = false;
  if (!splitServer(server, port)) {
    err = "invalid port number: " + server;
  } else if (connectToHost(sock, server, port, deadline, err)) {
    delivered = holdDialogue(sock, from, to,
                             buildMailText(from, to, subject, body), deadline,
                             err);
  }
  closeSocket(sock);
  timedOut = !delivered && deadline.timedOut();
  return delivered;
}
