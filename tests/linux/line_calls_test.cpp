// What an echoed character costs the caller's line on Linux: the codes and
// the character of each fade step go out together in one write at the
// step's pause, and the carrier tests and drains between pauses make no
// system call at all. The line is a pty whose kind counts its calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "input/editor.h"
#include "line/fossil.h"
#include "linux/fd_line.h"
#include "linux/linux_clock.h"
#include "linux/waits.h"
#include "run/exit.h"
#include "sim/sim_pc.h"
#include "timing/clock.h"

namespace {

constexpr std::uint8_t Com2 = 1;

// A pty slave as the line, the way TtyLine drives one, counting the calls
// that reach the kernel.
class CountingPty : public line::FdLine {
 public:
  explicit CountingPty(int fd) : FdLine(fd, fd, {.port = Com2}) {}
  ~CountingPty() override { Restore(); }
  std::string Kind() const override { return "counting pty"; }

  int writes = 0;
  int carrierLooks = 0;
  int queueLooks = 0;

 protected:
  ssize_t ReadSome(char* buffer, std::size_t size) override { return read(in_, buffer, size); }
  ssize_t WriteSome(const char* bytes, std::size_t size) override {
    ++writes;
    return write(out_, bytes, size);
  }
  bool KindCarrier() override {
    ++carrierLooks;
    pollfd fd{in_, 0, 0};
    return poll(&fd, 1, 0) >= 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }
  std::size_t KernelQueued() override {
    ++queueLooks;
    return 0;
  }
  bool KindQueuesOutput() const override { return false; }
  void KindPurgeOutput() override {}
  void KindPurgeInput() override {}
  void KindDtr(bool) override {}
  std::uint32_t KindBitsPerSecond() override { return line::DefaultBitsPerSecond; }
  bool KindCarrierPollable() const override { return true; }
  bool KindDisconnect() override { return false; }
  void KindRestore() override {}
};

class LineCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    run::ResetExitState();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      GTEST_SKIP() << "no pseudo-terminal available";
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave_, 0);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    // Real delays: the pauses are where the line writes.
    timing::InstallClock(&clock_);
    line_ = std::make_unique<CountingPty>(slave_);
    line::InstallSerialDriver(line_.get());
  }
  void TearDown() override {
    line_.reset();
    sim::Reset();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    run::ResetExitState();
  }
  std::string Received() {
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

  timing::LinuxClock clock_;
  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<CountingPty> line_;
};

TEST_F(LineCallsTest, FadeStepIsOneWriteAndNoCarrierOrQueueCall) {
  ASSERT_TRUE(line::CarrierDetect(Com2));  // the first test looks
  EXPECT_EQ(line_->carrierLooks, 1);
  line_->carrierLooks = 0;
  timing::TheClock().Delay(1);  // the key wait that brought the key
  input::FadeEcho(Com2, '*', 3, 20);
  EXPECT_EQ(line_->writes, 3) << "one write per fade step";
  EXPECT_EQ(line_->carrierLooks, 0);
  EXPECT_EQ(line_->queueLooks, 0);
  EXPECT_EQ(Received(),
            "\x1b[0;1;37m*"
            "\x1b[0;1;36m\x1b[1;1H*"
            "\x1b[0;36m\x1b[1;1H*");
}

TEST_F(LineCallsTest, HangUpIsKnownAfterThePauseThatSawIt) {
  ASSERT_TRUE(line::CarrierDetect(Com2));
  close(master_);
  master_ = -1;
  timing::TheClock().Delay(1);
  EXPECT_FALSE(line::CarrierDetect(Com2));
  EXPECT_EQ(line_->carrierLooks, 1) << "known from the pause, not looked for";
}

// A run with no pause (a screen file sent flat out) still looks at the
// carrier once the waits' view of it is old.
TEST_F(LineCallsTest, CarrierIsLookedAtAfterALongRunWithoutAPause) {
  timing::TheClock().Delay(1);
  ASSERT_TRUE(line::CarrierDetect(Com2));
  close(master_);
  master_ = -1;
  const std::uint64_t start = timing::MonotonicMicros();
  while (timing::MonotonicMicros() - start < line::FdLine::CarrierReadUs) {
  }
  EXPECT_FALSE(line::CarrierDetect(Com2));
}

}  // namespace
