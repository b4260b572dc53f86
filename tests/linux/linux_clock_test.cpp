// The Linux clock: real waits, the idle wait's deadline and its early
// returns, and the break signals ending a wait at once.
#include "linux/linux_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "linux/waits.h"
#include "run/exit.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(LinuxClockTest, DelayIsARealSleepAndTimeIsMonotonic) {
  run::ResetExitState();
  timing::LinuxClock clock;
  const std::uint64_t before = clock.NowMicros();
  const auto start = Clock::now();
  clock.Delay(60);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(60));
  EXPECT_LT(took, milliseconds(300));
  EXPECT_GE(clock.NowMicros() - before, 60000u);
}

// The idle wait on two pipes standing for the keyboard and the line.
class IdleWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run::ResetExitState();
    ASSERT_EQ(pipe(keyboard), 0);
    ASSERT_EQ(pipe(line), 0);
    clock.SetWatchedFds([this] { return keyboard[0]; }, [this] { return line[0]; });
  }
  void TearDown() override {
    for (int fd : {keyboard[0], keyboard[1], line[0], line[1]})
      if (fd >= 0) close(fd);
  }
  // How long one idle wait with a deadline `ms` from now took.
  Clock::duration Timed(unsigned ms) {
    const auto start = Clock::now();
    clock.IdleWait(clock.NowMicros() + std::uint64_t{ms} * 1000u);
    return Clock::now() - start;
  }
  static void Take(int fd) {
    timing::InputTaken(fd);
    char c;
    ASSERT_EQ(read(fd, &c, 1), 1);
  }
  timing::LinuxClock clock;
  int keyboard[2] = {-1, -1};
  int line[2] = {-1, -1};
};

TEST_F(IdleWaitTest, SleepsToItsDeadlineUnlessInputComesFirst) {
  const auto slept = Timed(150);
  EXPECT_GE(slept, milliseconds(150));
  EXPECT_LT(slept, milliseconds(400));
  EXPECT_LT(Timed(0), milliseconds(5));  // a deadline already reached: look and return

  for (int* fds : {line, keyboard}) {
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_LT(Timed(5000), milliseconds(20));  // waiting already
    Take(fds[0]);
    std::thread typist([fds] {
      std::this_thread::sleep_for(milliseconds(50));
      [[maybe_unused]] ssize_t n = write(fds[1], "y", 1);
    });
    const auto took = Timed(5000);
    typist.join();
    EXPECT_GE(took, milliseconds(45));
    EXPECT_LT(took, milliseconds(1000));  // arriving while it sleeps
    Take(fds[0]);
  }
}

TEST_F(IdleWaitTest, HangUpWakesOnceAndThenNoLonger) {
  for (int* fds : {line, keyboard}) {
    SCOPED_TRACE(fds == line ? "line" : "keyboard");
    std::thread hangUp([fds] {
      std::this_thread::sleep_for(milliseconds(50));
      close(fds[1]);
    });
    EXPECT_LT(Timed(5000), milliseconds(1000));
    hangUp.join();
    fds[1] = -1;
    // Reported: the next waits sleep on instead of waking at once.
    EXPECT_GE(Timed(100), milliseconds(100));
    EXPECT_GE(Timed(100), milliseconds(100));
  }
}

// While the line's input is held back after a flood, its waiting bytes do
// not wake the waits (they would spin), and no wait sleeps past the hold.
TEST_F(IdleWaitTest, AHeldLineDoesNotWakeAWaitThatEndsWithTheHold) {
  ASSERT_EQ(write(line[1], "flood", 5), 5);
  std::uint64_t heldUntil = clock.NowMicros() + 100000;
  clock.SetLineHeld([&heldUntil] { return heldUntil; });
  const auto took = Timed(5000);
  EXPECT_GE(took, milliseconds(95));
  EXPECT_LT(took, milliseconds(400));
  heldUntil = 0;  // read as usual again: the bytes wake the wait at once
  EXPECT_LT(Timed(5000), milliseconds(20));
  for (int i = 0; i < 5; ++i) Take(line[0]);
}

TEST_F(IdleWaitTest, CarrierThatMustBeReadIsLookedAtSeveralTimesASecond) {
  bool polled = true;
  clock.SetCarrierPolled([&] { return polled; });
  const auto took = Timed(5000);
  EXPECT_GE(took, milliseconds(timing::LinuxClock::CarrierPollMs));
  EXPECT_LT(took, milliseconds(timing::LinuxClock::CarrierPollMs + 250));
  polled = false;  // a pty's carrier: its drop is an event
  EXPECT_GE(Timed(600), milliseconds(600));
}

TEST_F(IdleWaitTest, WaitSoonAfterKeyboardInputLooksAgainWhenTheKeyHasSettled) {
  clock.SetKeySettleMs(50);
  ASSERT_EQ(write(keyboard[1], "\x1b", 1), 1);  // an Escape: the rest may follow
  EXPECT_LT(Timed(5000), milliseconds(20));
  Take(keyboard[0]);
  const auto settled = Timed(5000);
  EXPECT_GE(settled, milliseconds(50));
  EXPECT_LT(settled, milliseconds(300));
  // Long after the key, a wait sleeps to its deadline again.
  std::this_thread::sleep_for(milliseconds(110));
  EXPECT_GE(Timed(200), milliseconds(200));
}

TEST_F(IdleWaitTest, BreakSignalEndsALongWaitAtOnce) {
  timing::InstallSignalHandlers();
  std::thread sender([] {
    std::this_thread::sleep_for(milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  int code = -1;
  const auto start = Clock::now();
  try {
    clock.IdleWait(clock.NowMicros() + 10'000'000u);
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  const auto took = Clock::now() - start;
  sender.join();
  timing::RemoveSignalHandlers();
  run::ResetExitState();
  EXPECT_EQ(code, run::ExitTimeLimit);
  EXPECT_LT(took, milliseconds(1000));
}

class BreakSignalTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    run::ResetExitState();
    timing::InstallSignalHandlers();
  }
  void TearDown() override {
    timing::RemoveSignalHandlers();
    try {  // nothing of this test left in the wake-up pipe
      timing::PollOrBreak(nullptr, 0, 0);
    } catch (const run::ProgramEnd&) {
    }
    run::ResetExitState();
  }
  // The code the delay ended with and how long it ran.
  std::pair<int, Clock::duration> TimedDelay(unsigned ms) {
    timing::LinuxClock clock;
    const auto start = Clock::now();
    int code = -1;
    try {
      clock.Delay(ms);
    } catch (const run::ProgramEnd& end) {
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
  EXPECT_EQ(code, run::ExitTimeLimit);
  EXPECT_LT(took, milliseconds(1000));
}

TEST_P(BreakSignalTest, SignalJustBeforeTheWaitIsNotMissed) {
  raise(GetParam());
  // The flag is cleared again, as the door's start does; the wake-up byte
  // in the pipe still ends the wait.
  run::ResetExitState();
  const auto [code, took] = TimedDelay(10000);
  EXPECT_EQ(code, run::ExitTimeLimit);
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
