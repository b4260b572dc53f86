// The Linux serial driver on a pty standing in for a COM port: the carrier
// follows the other end, the line is raw and 8-bit clean both ways, purges
// and settings, and a port that cannot be opened.
#include "line/linux_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "door/exit.h"
#include "timing/waits.h"

namespace {

using line::LinuxSerialDriver;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Com2 = 1;

class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door::ResetExitState();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    path_ = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    door::ResetExitState();
  }
  // COM2 is the pty.
  LinuxSerialDriver Driver() const { return LinuxSerialDriver({"", path_, "", ""}); }
  void CloseMaster() {
    close(master_);
    master_ = -1;
  }
  // Up to want bytes from the other end, waiting at most wait for them.
  std::string ReadMaster(std::size_t want, Clock::duration wait = std::chrono::seconds(2)) {
    std::string got;
    const auto until = Clock::now() + wait;
    while (got.size() < want && Clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  std::string path_;
};

TEST_F(SerialPtyTest, CarrierWhileTheOtherEndIsOpen) {
  LinuxSerialDriver driver = Driver();
  EXPECT_FALSE(driver.Present());  // no port addressed yet
  EXPECT_TRUE(driver.Carrier(Com2));
  EXPECT_TRUE(driver.Present());
  EXPECT_GE(driver.Fd(Com2), 0);
  driver.SetDtr(Com2, false);  // a pty has no DTR: nothing happens
  EXPECT_TRUE(driver.Carrier(Com2));
  CloseMaster();
  EXPECT_FALSE(driver.Carrier(Com2));
  EXPECT_FALSE(driver.InputReady(Com2));
  const auto start = Clock::now();
  driver.Transmit(Com2, 'x');  // returns at once on a dead line
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(SerialPtyTest, AllBytesPassUnchangedBothWays) {
  LinuxSerialDriver driver = Driver();
  ASSERT_TRUE(driver.Carrier(Com2));
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

  for (char c : all) driver.Transmit(Com2, static_cast<std::uint8_t>(c));
  EXPECT_EQ(ReadMaster(all.size() + 1, std::chrono::milliseconds(300)), all);  // no CR added

  ASSERT_EQ(write(master_, all.data(), all.size()), 256);
  std::string received;
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (received.size() < all.size() && Clock::now() < until) {
    if (driver.InputReady(Com2)) {
      received += static_cast<char>(driver.Receive(Com2));
    } else {
      usleep(1000);
    }
  }
  EXPECT_EQ(received, all);  // no byte eaten or turned: CR, XON, XOFF, ^C, ^Z, DEL
  EXPECT_EQ(ReadMaster(1, std::chrono::milliseconds(100)), "");  // and no echo
  EXPECT_FALSE(driver.OutputBusy(Com2));
}

TEST_F(SerialPtyTest, PurgeInputDiscardsWhatWaits) {
  LinuxSerialDriver driver = Driver();
  ASSERT_TRUE(driver.Carrier(Com2));
  ASSERT_EQ(write(master_, "abc", 3), 3);
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (!driver.InputReady(Com2) && Clock::now() < until) usleep(1000);
  ASSERT_TRUE(driver.InputReady(Com2));  // bytes read ahead by the driver
  ASSERT_EQ(write(master_, "def", 3), 3);
  usleep(20000);  // and bytes still in the kernel
  driver.PurgeInput(Com2);
  EXPECT_FALSE(driver.InputReady(Com2));
  driver.PurgeOutput(Com2);
  ASSERT_EQ(write(master_, "g", 1), 1);
  while (!driver.InputReady(Com2) && Clock::now() < until) usleep(1000);
  EXPECT_EQ(driver.Receive(Com2), 'g');
}

TEST_F(SerialPtyTest, LineSettingsAreRawWhileRunningAndAsFoundAfterRestore) {
  const int watch = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watch, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(watch, &found), 0);
  cfsetispeed(&found, B9600);
  cfsetospeed(&found, B9600);
  found.c_iflag |= IXON | ICRNL;
  ASSERT_EQ(tcsetattr(watch, TCSANOW, &found), 0);
  ASSERT_EQ(tcgetattr(watch, &found), 0);

  LinuxSerialDriver driver = Driver();
  ASSERT_TRUE(driver.Carrier(Com2));
  termios during{};
  ASSERT_EQ(tcgetattr(watch, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));

  driver.Restore();
  termios after{};
  ASSERT_EQ(tcgetattr(watch, &after), 0);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(0, memcmp(after.c_cc, found.c_cc, sizeof after.c_cc));
  EXPECT_EQ(driver.Fd(Com2), -1);
  EXPECT_FALSE(driver.Carrier(Com2));  // closed for good
  close(watch);
}

TEST_F(SerialPtyTest, BlockedTransmitReturnsWhenTheCarrierGoes) {
  LinuxSerialDriver driver = Driver();
  ASSERT_TRUE(driver.Carrier(Com2));
  std::thread hangUp([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseMaster();
  });
  const auto start = Clock::now();
  for (int i = 0; i < 1 << 20; ++i) driver.Transmit(Com2, 'z');  // far more than the pty holds
  const auto took = Clock::now() - start;
  hangUp.join();
  EXPECT_GE(took, std::chrono::milliseconds(150));  // it did wait for room
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(SerialPtyTest, SignalEndsABlockedTransmit) {
  LinuxSerialDriver driver = Driver();
  ASSERT_TRUE(driver.Carrier(Com2));
  timing::InstallSignalHandlers();
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  int code = -1;
  const auto start = Clock::now();
  try {
    for (int i = 0; i < 1 << 20; ++i) driver.Transmit(Com2, 'z');
  } catch (const door::ProgramEnd& end) {
    code = end.code;
  }
  const auto took = Clock::now() - start;
  sender.join();
  timing::RemoveSignalHandlers();
  EXPECT_EQ(code, door::ExitTimeLimit);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(SerialDeviceTest, APortThatCannotBeOpenedIsAbsentAndHarmless) {
  LinuxSerialDriver driver({"/nonexistent/ttyS0", "", "", ""});
  EXPECT_FALSE(driver.Carrier(0));
  EXPECT_FALSE(driver.Present());
  EXPECT_FALSE(driver.InputReady(0));
  EXPECT_EQ(driver.Receive(0), 0);
  driver.Transmit(0, 'x');
  EXPECT_FALSE(driver.OutputBusy(0));
  driver.SetDtr(0, true);
  driver.PurgeOutput(0);
  driver.PurgeInput(0);
  EXPECT_EQ(driver.Fd(0), -1);
  EXPECT_FALSE(driver.Carrier(1));  // an empty path
  EXPECT_FALSE(driver.Carrier(7));  // no such port
  EXPECT_FALSE(driver.Present());
}

}  // namespace
