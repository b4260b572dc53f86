// The tick counters: 18-tick seconds, the 16-bit wrap, resets and the exit handler.
#include "timing/ticks.h"

#include <gtest/gtest.h>

#include "run/exit.h"
#include "sim/sim_pc.h"
#include "timing/timeslice.h"

namespace {

class TicksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::pc.now = sim::TicksUs(1000);  // counters need not start at time 0
    timing::InstallTickHook();
  }
};

TEST_F(TicksTest, ElapsedSecondsDividesBy18AndWraps) {
  struct Case {
    std::uint64_t ticks;
    std::uint16_t raw, seconds;
  };
  const Case cases[] = {
      {0, 0, 0},         {17, 17, 0},          {18, 18, 1},      {1079, 1079, 59},
      {1080, 1080, 60},  {1097, 1097, 60},     {1098, 1098, 61}, {5417, 5417, 300},
      {5418, 5418, 301}, {65535, 65535, 3640}, {65536, 0, 0},    {65536 + 18, 18, 1},
  };
  const std::uint64_t start = sim::pc.now;
  for (const Case& c : cases) {
    sim::pc.now = start + sim::TicksUs(c.ticks);
    EXPECT_EQ(timing::ReadTicks(1), c.raw) << c.ticks << " ticks";
    EXPECT_EQ(timing::ElapsedSeconds(1), c.seconds) << c.ticks << " ticks";
    // Just short of the tick, the count is one lower.
    if (c.ticks > 0) {
      sim::pc.now -= 1;
      EXPECT_EQ(timing::ReadTicks(1), static_cast<std::uint16_t>(c.raw - 1)) << c.ticks;
    }
  }
}

TEST_F(TicksTest, ResetTouchesOneCounterOnly) {
  const std::uint64_t start = sim::pc.now;
  sim::pc.now = start + sim::TicksUs(100);
  timing::ResetTicks(2);
  sim::pc.now += sim::TicksUs(50);
  EXPECT_EQ(timing::ReadTicks(0), 150);
  EXPECT_EQ(timing::ReadTicks(1), 150);
  EXPECT_EQ(timing::ReadTicks(2), 50);
}

int ranAfter = 0;
void EarlierHandler() {
  ranAfter = timing::TickHookInstalled() ? -1 : 1;
}

TEST(TickHookTest, RemovedByTheExitChainWhichGoesOnWithTheHandlerBefore) {
  sim::Reset();
  ranAfter = 0;
  run::ExitProc = EarlierHandler;
  timing::InstallTickHook();
  EXPECT_TRUE(timing::TickHookInstalled());
  EXPECT_NE(run::ExitProc, &EarlierHandler);
  run::RunExitChain();
  EXPECT_FALSE(timing::TickHookInstalled());
  EXPECT_EQ(ranAfter, 1);  // ran after the hook was removed
  EXPECT_EQ(run::ExitProc, nullptr);
}

TEST(TimeSliceTest, LinuxFindsNoHostAndReleasesThroughTheIdleWait) {
  sim::Reset();
  timing::DetectMultitasker();
  EXPECT_EQ(timing::MultitaskerKind, timing::MultitaskerNone);
  const std::uint64_t before = sim::pc.now;
  timing::ReleaseTimeSlice();
  EXPECT_EQ(sim::pc.idleWaits.size(), 1u);
  EXPECT_TRUE(sim::pc.calls.empty());
  // No deadline marked and nothing scripted: the longest release, a minute.
  EXPECT_EQ(sim::pc.now, before + 60'000'000u);
}

TEST_F(TicksTest, ReleaseSleepsToTheEarliestMarkWhichAResetMoves) {
  const std::uint64_t start = sim::pc.now;
  timing::WakeAtTicks(1, 5418);
  timing::WakeAtTicks(2, 1080);
  EXPECT_EQ(timing::NextWakeMicros(), start + sim::TicksUs(1080));
  timing::ReleaseTimeSlice();
  EXPECT_EQ(sim::pc.now, start + sim::TicksUs(1080));
  EXPECT_EQ(timing::ElapsedSeconds(2), 60);  // the wait ends on the tick, not before it

  timing::ResetTicks(2);  // the mark now counts from here
  const std::uint64_t step = sim::pc.now;
  timing::ReleaseTimeSlice();
  EXPECT_EQ(sim::pc.now, step + sim::TicksUs(1080));

  timing::ResetTicks(1);
  timing::ClearWakes();
  EXPECT_EQ(timing::NextWakeMicros(), timing::NoWake);
  timing::WakeAtTicks(1, 0);  // due at once: the release looks and returns
  const std::uint64_t due = sim::pc.now;
  timing::ReleaseTimeSlice();
  EXPECT_EQ(sim::pc.now, due);
}

}  // namespace
