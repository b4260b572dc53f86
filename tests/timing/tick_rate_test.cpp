// The tick counters against the wall clock, in plain microseconds: the
// minute of the key wait is 59.3 s, its inactivity limit 297.6 s, whatever
// the door's own tick arithmetic says.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/sim_pc.h"
#include "timing/ticks.h"

namespace {

TEST(TickRateTest, CountersRunAtThePcTimersRateInWallClockTime) {
  struct Case {
    std::uint64_t us;  // since the reset
    std::uint16_t ticks, seconds;
  };
  // A tick is 54.925 ms; tick 1080 comes at 59.3194 s, 5418 at 297.5858 s,
  // the wrap at 65536 ticks at 3599.591 s.
  const Case cases[] = {
      {54'925, 0, 0},
      {54'926, 1, 0},
      {59'319'000, 1079, 59},
      {59'320'000, 1080, 60},
      {297'585'000, 5417, 300},
      {297'586'000, 5418, 301},
      {3'599'591'000, 65535, 3640},
      {3'599'592'000, 0, 0},
  };
  sim::Reset();
  sim::pc.now = 123'456'789;  // any start will do
  timing::InstallTickHook();
  const std::uint64_t start = sim::pc.now;
  for (const Case& c : cases) {
    sim::pc.now = start + c.us;
    EXPECT_EQ(timing::ReadTicks(1), c.ticks) << c.us << " us";
    EXPECT_EQ(timing::ElapsedSeconds(1), c.seconds) << c.us << " us";
  }
}

}  // namespace
