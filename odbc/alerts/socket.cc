#include "odbc/alerts/socket.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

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

// One name lookup, made by a thread of its own so that the mail's thread can
// give up on it when the mail's time is up or it is cancelled: a resolver
// that does not answer must not hold the mail's caller. The C library's
// asynchronous lookups would do the same, but their helper threads do not
// survive fork(): a child forked while one idled would hand its lookups to a
// thread that does not exist there and wait out its whole time limit. A
// thread made for each lookup exists wherever the lookup is made.
struct Lookup {
  std::string name;
  std::mutex lock;
  std::condition_variable done;
  // Set by the lookup's thread as its last step, with the answer.
  bool finished = false;  // guarded by lock
  int status = 0;         // getaddrinfo's result
  int systemError = 0;    // errno, for EAI_SYSTEM
  std::vector<Ipv4Address> addresses;
};

void* lookUp(void* argument) {
  std::unique_ptr<std::shared_ptr<Lookup>> handed(static_cast<std::shared_ptr<Lookup>*>(argument));
  const std::shared_ptr<Lookup> lookup = *handed;
  handed.reset();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(lookup->name.c_str(), nullptr, &hints, &found);
  const int systemError = errno;
  std::vector<Ipv4Address> addresses;
  if (status == 0) {
    try {
      for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
        addresses.push_back(ipv4.sin_addr.s_addr);
      }
    } catch (const std::bad_alloc&) {
      status = EAI_MEMORY;
    }
    ::freeaddrinfo(found);
    if (status == 0 && addresses.empty()) status = EAI_NODATA;
  }
  {
    std::lock_guard<std::mutex> guard(lookup->lock);
    lookup->status = status;
    lookup->systemError = systemError;
    lookup->addresses.swap(addresses);
    lookup->finished = true;
  }
  lookup->done.notify_all();
  return nullptr;
}

// Starts the thread of `lookup`, with every signal blocked for its whole
// life (the application's signals are not the driver's to take). Zero, or
// the error number why it could not start.
int startLookup(const std::shared_ptr<Lookup>& lookup, pthread_t& thread) {
  auto* handed = new (std::nothrow) std::shared_ptr<Lookup>(lookup);
  if (handed == nullptr) return ENOMEM;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int started = ::pthread_create(&thread, nullptr, lookUp, handed);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started != 0) delete handed;
  return started;
}

// A lookup given up on goes on running in this library's code: the library
// stays loaded from then on, so that no release of the driver can unload the
// code under that thread's feet.
void keepLibraryLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  // Never closed: the reference only marks the library as never unloaded.
  ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool resolveHostAddresses(const std::string& host,
                          std::vector<Ipv4Address>& addresses,
                          Deadline& deadline, std::string& reason) {
  const std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
  lookup->name = host;
  pthread_t thread;
  if (const int notStarted = startLookup(lookup, thread); notStarted != 0) {
    reason = std::string("cannot start the lookup: ") + std::strerror(notStarted);
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->lock);
  while (!lookup->finished) {
    if (outOfTime(deadline)) {
      const int why = errno;
      lock.unlock();
      // Let go of the thread before anything here can throw.
      keepLibraryLoaded();
      ::pthread_detach(thread);
      reason = std::strerror(why);
      return false;
    }
    // A cancellation does not wake this wait; a short one notices it soon.
    const int millis = std::min(deadline.waitMillis(60), 50);
    lookup->done.wait_for(lock, std::chrono::milliseconds(millis));
  }
  lock.unlock();
  // The thread has its answer and leaves at once: joined, it has left this
  // library's code before the caller can unload it.
  ::pthread_join(thread, nullptr);
  if (lookup->status != 0) {
    reason = lookup->status == EAI_SYSTEM ? std::strerror(lookup->systemError)
                                          : ::gai_strerror(lookup->status);
    return false;
  }
  addresses = std::move(lookup->addresses);
  return true;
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
