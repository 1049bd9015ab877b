// The end of the time one mail may take. Every wait of the mail is cut to
// it, and a wait that runs out of time marks it, so that the mail's caller
// learns whether it failed for lack of time rather than by a refusal. An
// optional cancellation ends the mail earlier: its waits watch it too.
#ifndef KESTRUNE_ODBC_ALERTS_DEADLINE_H_
#define KESTRUNE_ODBC_ALERTS_DEADLINE_H_

#include <algorithm>
#include <chrono>

#include "odbc/alerts/cancellation.h"

class Deadline {
 public:
  // `cancel`, when given, must outlive the deadline.
  explicit Deadline(std::chrono::milliseconds limit,
                    const Cancellation* cancel = nullptr)
      : end_(std::chrono::steady_clock::now() + limit), cancel_(cancel) {}

  // Milliseconds for a wait of at most `seconds`, cut to the time left;
  // 0 once the time is up.
  int waitMillis(int seconds) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, seconds * 1000LL));
  }
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  void markTimedOut() { timedOut_ = true; }
  // A wait of the mail ran out of time.
  bool timedOut() const { return timedOut_; }

  // The mail was cancelled: no step may begin, and waits return at once.
  bool cancelled() const { return cancel_ != nullptr && cancel_->cancelled(); }
  // The descriptor a wait polls beside its socket; -1 for none.
  int cancelFd() const { return cancel_ != nullptr ? cancel_->fd() : -1; }

 private:
  std::chrono::steady_clock::time_point end_;
  const Cancellation* cancel_;
  bool timedOut_ = false;
};

#endif  // KESTRUNE_ODBC_ALERTS_DEADLINE_H_
