// When saves look through a rules directory for the files of killed saves:
// at the first save into it, then once per interval, each directory on its
// own clock.
#include "rules/sweep_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(SweepSchedule, EachDirectoryIsSweptAtItsFirstSaveThenOncePerInterval) {
  struct Step {
    const char* dir;
    SweepSchedule::Clock::duration at;
    bool sweeps;
  };
  const Step steps[] = {
      {"/r/a", seconds(0), true},   // the first save into a directory
      {"/r/a", seconds(1), false},  // every save after it, for a while
      {"/r/a", seconds(299), false},
      {"/r/b", seconds(299), true},     // another directory has its own clock
      {"/r/a/", seconds(299), true},    // another text is another directory
      {"/r/a", seconds(300), true},     // five minutes after its last sweep
      {"/r/a", seconds(301), false},
      {"/r/b", seconds(300), false},
      {"/r/b", minutes(60), true},  // after a long pause (forgotten meanwhile)
      {"/r/a", minutes(60), true},
      {"/r/a", minutes(60), false},
  };
  SweepSchedule schedule(minutes(5));
  const SweepSchedule::Clock::time_point start = SweepSchedule::Clock::now();
  for (const Step& step : steps) {
    EXPECT_EQ(schedule.claim(step.dir, start + step.at), step.sweeps)
        << step.dir << " at " << std::chrono::duration_cast<seconds>(step.at).count() << " s";
  }
}

}  // namespace
