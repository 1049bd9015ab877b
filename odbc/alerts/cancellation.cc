#include "odbc/alerts/cancellation.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
  if (fd_ >= 0) ::close(fd_);
}

bool Cancellation::prepare() {
  if (fd_ < 0) fd_ = ::eventfd(cancelled() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void Cancellation::cancel() {
  cancelled_.store(true, std::memory_order_release);
  if (fd_ < 0) return;
  const int savedErrno = errno;
  const std::uint64_t one = 1;
  // The counter only grows, so the descriptor stays readable; a full
  // counter (never, in practice) is readable already.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = savedErrno;
}

void Cancellation::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
