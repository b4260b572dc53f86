// The Linux clock: real waits, the idle wait's early return, and the break
// signals ending a wait at once.
#include "timing/linux_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "door/exit.h"
#include "timing/waits.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(LinuxClockTest, DelayIsARealSleepAndTimeIsMonotonic) {
  door::ResetExitState();
  timing::LinuxClock clock;
  const std::uint64_t before = clock.NowMicros();
  const auto start = Clock::now();
  clock.Delay(60);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(60));
  EXPECT_LT(took, milliseconds(300));
  EXPECT_GE(clock.NowMicros() - before, 60000u);
}

TEST(LinuxClockTest, IdleWaitIsShortAndEndsWhenInputArrives) {
  door::ResetExitState();
  int keyboard[2], line[2];
  ASSERT_EQ(pipe(keyboard), 0);
  ASSERT_EQ(pipe(line), 0);
  timing::LinuxClock clock;
  clock.SetWatchedFds([&] { return keyboard[0]; }, [&] { return line[0]; });
  auto timed = [&] {
    const auto start = Clock::now();
    clock.IdleWait();
    return Clock::now() - start;
  };
  EXPECT_GE(timed(), milliseconds(9));  // nothing waiting: the whole short wait
  EXPECT_LT(timed(), milliseconds(40));

  ASSERT_EQ(write(line[1], "x", 1), 1);
  EXPECT_LT(timed(), milliseconds(8));
  char c;
  ASSERT_EQ(read(line[0], &c, 1), 1);
  ASSERT_EQ(write(keyboard[1], "k", 1), 1);
  EXPECT_LT(timed(), milliseconds(8));
  ASSERT_EQ(read(keyboard[0], &c, 1), 1);

  close(keyboard[1]);  // a hung-up keyboard does not turn the wait into a spin
  EXPECT_GE(timed(), milliseconds(9));
  for (int fd : {keyboard[0], line[0], line[1]}) close(fd);
}

class BreakSignalTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    door::ResetExitState();
    timing::InstallSignalHandlers();
  }
  void TearDown() override {
    timing::RemoveSignalHandlers();
    try {  // nothing of this test left in the wake-up pipe
      timing::PollOrBreak(nullptr, 0, 0);
    } catch (const door::ProgramEnd&) {
    }
    door::ResetExitState();
  }
  // The code the delay ended with and how long it ran.
  std::pair<int, Clock::duration> TimedDelay(unsigned ms) {
    timing::LinuxClock clock;
    const auto start = Clock::now();
    int code = -1;
    try {
      clock.Delay(ms);
    } catch (const door::ProgramEnd& end) {
      code = end.code;
    }
    return {code, Clock::now() - start};
  }
};

TEST_P(BreakSignalTest, SignalEndsALongDelayAtOnce) {
  std::thread sender([] {
    std::this_thread::sleep_for(milliseconds(50));
    kill(getpid(), GetParam());  // any thread may take it
  });
  const auto [code, took] = TimedDelay(10000);
  sender.join();
  EXPECT_EQ(code, door::ExitTimeLimit);
  EXPECT_LT(took, milliseconds(1000));
}

TEST_P(BreakSignalTest, SignalJustBeforeTheWaitIsNotMissed) {
  raise(GetParam());
  // The flag is cleared again, as the door's start does; the wake-up byte
  // in the pipe still ends the wait.
  door::ResetExitState();
  const auto [code, took] = TimedDelay(10000);
  EXPECT_EQ(code, door::ExitTimeLimit);
  EXPECT_LT(took, milliseconds(100));
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(SignalsTest, BrokenPipeDoesNotKillTheDoor) {
  timing::InstallSignalHandlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
  timing::RemoveSignalHandlers();
}

}  // namespace
