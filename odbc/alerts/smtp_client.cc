#include "odbc/alerts/smtp_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbc/alerts/quoted_printable.h"
#include "odbc/alerts/socket.h"

namespace {

const char newline[] = "\r\n";

// One reply line is read into a buffer of this size (1023 bytes and a NUL).
constexpr int replyBufferSize = 1024;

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

// True when `line` announces another line of its reply: a reply code
// followed by "-".
bool announcesMore(const char* line) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return digit(line[0]) && digit(line[1]) && digit(line[2]) && line[3] == '-';
}

// Receives one whole reply into `buf`: its lines may arrive in separate
// receives, and a reply taken short would leave its last line to be read as
// the answer to the next command. False, errno set, as receiveLine fails, or
// with EMSGSIZE when the reply does not fit.
bool receiveReply(Socket sock, char* buf, int size) {
  int used = 0;
  for (;;) {
    if (size - used < 2) {
      errno = EMSGSIZE;
      return false;
    }
    int received = 0;
    if (!receiveLine(sock, buf + used, size - used, &received)) return false;
    used += received;
    // The last complete line received decides.
    int end = used;
    while (buf[end - 1] != '\n') --end;
    int start = end - 1;
    while (start > 0 && buf[start - 1] != '\n') --start;
    if (!announcesMore(buf + start)) return true;
  }
}

// Receives one reply and tests its code: 200..399 is success.
bool readReply(Socket sock, std::string& err) {
  char buf[replyBufferSize];
  if (!receiveReply(sock, buf, sizeof buf)) {
    err = "error reading data from socket: " + errorText(errno);
    return false;
  }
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
bool smtpCommand(Socket sock, const std::string& line, std::string& err) {
  if (!sendAll(sock, line.data(), line.size())) {
    err = "error sending data to socket: " + errorText(errno);
    return false;
  }
  return readReply(sock, err);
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
                   std::string& err) {
  Ipv4Address address = 0;
  if (parseDottedAddress(host, address)) {
    if (connectWithRetry(sock, address, port)) return true;
    err = "cannot connect to " + host;
    return false;
  }
  std::vector<Ipv4Address> addresses;
  if (!resolveHostAddresses(host, addresses)) {
    err = "failed resolving " + host;
    return false;
  }
  for (Ipv4Address candidate : addresses) {
    if (connectWithRetry(sock, candidate, port)) return true;
  }
  err = "cannot connect to " + host;
  return false;
}

bool holdDialogue(Socket sock, const std::string& from, const std::string& to,
                  const std::string& msg, std::string& err) {
  if (!readReply(sock, err)) return false;  // the greeting
  if (!smtpCommand(sock, std::string("HELO host") + newline, err)) return false;
  if (!smtpCommand(sock, "MAIL FROM: <" + from + ">" + newline, err)) {
    return false;
  }
  if (!smtpCommand(sock, "RCPT TO: <" + to + ">" + newline, err)) return false;
  if (!smtpCommand(sock, std::string("DATA") + newline, err)) return false;
  if (!smtpCommand(sock, msg, err)) return false;
  // The mail is accepted; a failed QUIT changes nothing about that.
  smtpCommand(sock, std::string("QUIT") + newline, err);
  return true;
}

}  // namespace

bool sendAlertMail(std::string server, const std::string& from,
                   const std::string& to, const std::string& subject,
                   const std::string& body, std::string& err) {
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
  int port = 25;
  bool delivered = false;
  if (!splitServer(server, port)) {
    err = "invalid port number: " + server;
  } else if (connectToHost(sock, server, port, err)) {
    delivered = holdDialogue(sock, from, to,
                             buildMailText(from, to, subject, body), err);
  }
  closeSocket(sock);
  return delivered;
}
