// When a rules directory is next looked through for the temporary files of
// killed saves. Listing a directory costs in proportion to its entries, so a
// process does it at its first save into a directory and then at most once
// per interval, never at every save.
#ifndef KESTRUNE_RULES_SWEEP_SCHEDULE_H_
#define KESTRUNE_RULES_SWEEP_SCHEDULE_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class SweepSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SweepSchedule(Clock::duration interval) : interval_(interval) {}
  SweepSchedule(const SweepSchedule&) = delete;
  SweepSchedule& operator=(const SweepSchedule&) = delete;

  // True when `dir` (its exact text) was not swept at all, or not within the
  // interval before `now`; it then counts as swept at `now`, and the caller
  // sweeps it. Safe from any thread, and never waits: while another thread
  // is in it the answer is false (a later save sweeps), so a child forked at
  // that moment cannot hang on the lock either.
  bool claim(const std::string& dir, Clock::time_point now);

 private:
  const Clock::duration interval_;
  std::mutex lock_;
  // Directory -> when it was swept; only those swept within the interval.
  std::map<std::string, Clock::time_point> swept_;
};

#endif  // KESTRUNE_RULES_SWEEP_SCHEDULE_H_
