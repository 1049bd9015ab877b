#include "rules/sweep_schedule.h"

#include <new>

bool SweepSchedule::claim(const std::string& dir, Clock::time_point now) {
  std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
  if (!held.owns_lock()) return false;
  auto found = swept_.find(dir);
  if (found != swept_.end() && now - found->second < interval_) return false;
  // Directories not swept within the interval are due anyway: forgetting
  // them keeps the map to those a process saved into lately.
  std::erase_if(swept_, [&](const auto& entry) { return now - entry.second >= interval_; });
  try {
    swept_[dir] = now;
  } catch (const std::bad_alloc&) {
    // Not recorded: the directory is swept now and at its next save again.
  }
  return true;
}
