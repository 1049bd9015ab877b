#include "odbc/alerts/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// True, with errno ETIMEDOUT and `deadline` marked, once the mail's time is
// up, or with errno ECANCELED once the mail was cancelled: no further step
// may begin.
bool outOfTime(Deadline& deadline) {
  if (deadline.cancelled()) {
    errno = ECANCELED;
    return true;
  }
  if (!deadline.passed()) return false;
  deadline.markTimedOut();
  errno = ETIMEDOUT;
  return true;
}

// Waits for `events` on `sock`. The socket's own error, if any, becomes
// errno, so that a refused connection reads as ECONNREFUSED.
bool waitFor(Socket sock, short events, int seconds, Deadline& deadline) {
  // The second entry wakes the wait when the mail is cancelled; poll skips
  // it when there is no cancellation (a negative descriptor).
  pollfd watched[2] = {};
  pollfd& entry = watched[0];
  entry.fd = sock;
  entry.events = events;
  watched[1].fd = deadline.cancelFd();
  watched[1].events = POLLIN;
  for (;;) {
    if (outOfTime(deadline)) return false;
    entry.revents = 0;
    watched[1].revents = 0;
    int ready = ::poll(watched, 2, deadline.waitMillis(seconds));
    if (ready > 0 && entry.revents == 0) continue;  // cancelled: see above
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

namespace {

// One name lookup handed to the C library's own lookup thread. When the
// lookup is given up while that thread still works on it, the thread will
// write its answer into this record later, so the record is left to it.
struct Lookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

// Lookups given up on while still under way; kept reachable so that leak
// checkers do not count them. Guarded by abandonedLookupsLock.
std::mutex abandonedLookupsLock;
std::vector<Lookup*> abandonedLookups;

void abandon(Lookup* lookup) {
  try {
    std::lock_guard<std::mutex> guard(abandonedLookupsLock);
    abandonedLookups.push_back(lookup);
  } catch (const std::exception&) {
    // Without memory to note it, the record is simply left.
  }
}

}  // namespace

bool resolveHostAddresses(const std::string& host,
                          std::vector<Ipv4Address>& addresses,
                          Deadline& deadline) {
  // The lookup runs on the C library's lookup thread, so that this thread
  // can give up on it when the mail's time is up or it is cancelled: a
  // resolver that does not answer must not hold the mail's caller.
  std::unique_ptr<Lookup> lookup(new Lookup);
  lookup->name = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[1] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return false;
  int state;
  while ((state = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
    if (outOfTime(deadline)) {
      const int savedErrno = errno;
      if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
        abandon(lookup.release());
      } else if (::gai_error(&lookup->request) == 0) {
        ::freeaddrinfo(lookup->request.ar_result);  // it finished meanwhile
      }
      errno = savedErrno;
      return false;
    }
    // A cancellation does not wake this wait; a short one notices it soon.
    const int millis = std::min(deadline.waitMillis(60), 50);
    const timespec slice = {0, millis * 1000000L};
    const gaicb* waiting[1] = {&lookup->request};
    ::gai_suspend(waiting, 1, &slice);
  }
  if (state != 0) return false;
  addrinfo* found = lookup->request.ar_result;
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
