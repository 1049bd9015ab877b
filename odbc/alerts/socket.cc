#include "odbc/alerts/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// True, with errno ETIMEDOUT and `deadline` marked, once the mail's time is
// up: no further step may begin.
bool outOfTime(Deadline& deadline) {
  if (!deadline.passed()) return false;
  deadline.markTimedOut();
  errno = ETIMEDOUT;
  return true;
}

// Waits for `events` on `sock`. The socket's own error, if any, becomes
// errno, so that a refused connection reads as ECONNREFUSED.
bool waitFor(Socket sock, short events, int seconds, Deadline& deadline) {
  pollfd entry{};
  entry.fd = sock;
  entry.events = events;
  for (;;) {
    if (outOfTime(deadline)) return false;
    entry.revents = 0;
    int ready = ::poll(&entry, 1, deadline.waitMillis(seconds));
    if (ready > 0) break;
    if (ready == 0) {
      deadline.markTimedOut();
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
  if ((entry.revents & (events | POLLERR | POLLHUP)) == 0) {
    errno = EBADF;
    return false;
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    return false;
  }
  if (pending != 0) {
    errno = pending;
    return false;
  }
  return true;
}

}  // namespace

Socket openStreamSocket() {
  // Close-on-exec: alert commands started meanwhile must not keep it open.
  Socket sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock == noSocket) return noSocket;
  int flags = ::fcntl(sock, F_GETFL);
  if (flags != -1) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  return sock;
}

void closeSocket(Socket sock) {
  if (sock == noSocket) return;
  int saved = errno;
  ::close(sock);
  errno = saved;
}

bool parseDottedAddress(const std::string& host, Ipv4Address& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  address = parsed.s_addr;
  return true;
}

bool resolveHostAddresses(const std::string& host,
                          std::vector<Ipv4Address>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  addresses.clear();
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
    addresses.push_back(ipv4.sin_addr.s_addr);
  }
  ::freeaddrinfo(found);
  return !addresses.empty();
}

bool connectWithRetry(Socket& sock, Ipv4Address address, int port,
                      Deadline& deadline) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // The port is not range-tested: it is taken modulo 2^16, as htons does.
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = address;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (sock == noSocket || outOfTime(deadline)) return false;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&target),
                  sizeof target) == 0) {
      return true;
    }
    if (errno == EINPROGRESS && waitWritable(sock, 30, deadline)) return true;
    // After a failed connect the socket's state is unspecified (Linux
    // answers the next connect with ECONNABORTED), so start over on a new one.
    closeSocket(sock);
    sock = openStreamSocket();
  }
  return false;
}

bool waitReadable(Socket sock, int seconds, Deadline& deadline) {
  return waitFor(sock, POLLIN, seconds, deadline);
}

bool waitWritable(Socket sock, int seconds, Deadline& deadline) {
  return waitFor(sock, POLLOUT, seconds, deadline);
}

bool sendAll(Socket sock, const char* data, std::size_t length,
             Deadline& deadline) {
  while (length > 0) {
    if (outOfTime(deadline)) return false;
    ssize_t sent = ::send(sock, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      length -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitWritable(sock, 60, deadline)) return false;
      continue;
    }
    if (sent == 0) errno = EPIPE;
    return false;
  }
  return true;
}

bool receiveSome(Socket sock, char* buffer, std::size_t size,
                 std::size_t* received, Deadline& deadline) {
  for (;;) {
    // Checked before every receive: a server that keeps sending must not
    // stretch the mail either.
    if (outOfTime(deadline)) return false;
    ssize_t got = ::recv(sock, buffer, size, 0);
    if (got > 0) {
      *received = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReadable(sock, 60, deadline)) return false;
      continue;
    }
    // A closed connection leaves no error number of its own.
    if (got == 0) errno = ECONNRESET;
    return false;
  }
}
