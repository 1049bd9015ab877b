// The end of the time one mail may take. Every wait of the mail is cut to
// it, and a wait that runs out of time marks it, so that the mail's caller
// learns whether it failed for lack of time rather than by a refusal.
#ifndef KESTRUNE_ODBC_ALERTS_DEADLINE_H_
#define KESTRUNE_ODBC_ALERTS_DEADLINE_H_

#include <algorithm>
#include <chrono>

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}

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

 private:
  std::chrono::steady_clock::time_point end_;
  bool timedOut_ = false;
};

#endif  // KESTRUNE_ODBC_ALERTS_DEADLINE_H_
