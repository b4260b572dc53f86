// A tty line on a pty standing in for a COM port: the carrier follows the
// other end, the line is raw and 8-bit clean both ways, purges and
// settings, the transmit buffer and its bounds, and a device that cannot be
// opened.
#include "linux/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "linux/waits.h"
#include "run/exit.h"
#include "timing/ticks.h"

namespace {

using line::TtyLine;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Com2 = 1;

class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run::ResetExitState();
    timing::ResetTickState();  // no call deadline from an earlier test
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    path_ = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    run::ResetExitState();
  }
  // COM2 is the pty.
  std::unique_ptr<TtyLine> Open(std::int64_t stallLimitUs = line::FdLine::StallLimitUs) const {
    std::string failure;
    auto line = TtyLine::Open(path_, {.port = Com2, .stallLimitUs = stallLimitUs}, failure);
    EXPECT_NE(line, nullptr) << failure;
    return line;
  }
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
  auto line = Open();
  TtyLine& driver = *line;
  EXPECT_TRUE(driver.Present());
  EXPECT_TRUE(driver.Carrier(Com2));
  EXPECT_FALSE(driver.Carrier(0));  // another port has no line
  EXPECT_TRUE(driver.CarrierPollable(Com2));
  EXPECT_GE(driver.Fd(), 0);
  driver.SetDtr(Com2, false);  // a pty has no DTR: nothing happens
  EXPECT_TRUE(driver.Carrier(Com2));
  CloseMaster();
  // The hang-up is learned at the next wait, as the key wait makes between
  // its carrier tests.
  timing::PollOrBreak(nullptr, 0, 1000);
  EXPECT_FALSE(driver.Carrier(Com2));
  EXPECT_FALSE(driver.InputReady(Com2));
  const auto start = Clock::now();
  driver.Transmit(Com2, 'x');  // returns at once on a dead line
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

// A tty handed over on stdio has no modem: its hang-up sends nothing and
// leaves it; a device the door opened is the modem's to hang up.
TEST_F(SerialPtyTest, OnlyAModemLineIsHungUpByTheModem) {
  EXPECT_FALSE(Open()->Disconnect(Com2)) << "a device: DTR and AT commands follow";
  const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string failure;
  auto line = TtyLine::Adopt(slave, {.port = Com2, .modem = false}, failure);
  ASSERT_NE(line, nullptr) << failure;
  line->Transmit(Com2, 'a');
  EXPECT_TRUE(line->Disconnect(Com2));
  EXPECT_FALSE(line->Carrier(Com2)) << "the call is over for the door";
  line->Transmit(Com2, 'b');
  line->Restore();
  EXPECT_EQ(ReadMaster(2, std::chrono::milliseconds(200)), "a") << "what was sent before goes out";
  EXPECT_EQ(fcntl(slave, F_GETFD), 0) << "the descriptor stays open: the door only lets it go";
  close(slave);
}

TEST_F(SerialPtyTest, AllBytesPassUnchangedBothWays) {
  auto line = Open();
  TtyLine& driver = *line;
  ASSERT_TRUE(driver.Carrier(Com2));
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

  for (char c : all) driver.Transmit(Com2, static_cast<std::uint8_t>(c));
  timing::RunPauseHooks();
  EXPECT_EQ(ReadMaster(all.size() + 1, std::chrono::milliseconds(300)), all);  // no CR added

  // A few at a time, as typed: more at once is a flood, cut to the backlog.
  std::string received;
  for (std::size_t at = 0; at < all.size(); at += 32) {
    ASSERT_EQ(write(master_, all.data() + at, 32), 32);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (received.size() < at + 32 && Clock::now() < until) {
      if (driver.InputReady(Com2)) {
        received += static_cast<char>(driver.Receive(Com2));
      } else {
        usleep(1000);
      }
    }
  }
  EXPECT_EQ(received, all);  // no byte eaten or turned: CR, XON, XOFF, ^C, ^Z, DEL
  EXPECT_EQ(ReadMaster(1, std::chrono::milliseconds(100)), "");  // and no echo
  EXPECT_FALSE(driver.OutputBusy(Com2));
}

TEST_F(SerialPtyTest, PurgeInputDiscardsWhatWaits) {
  auto line = Open();
  TtyLine& driver = *line;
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

  auto line = Open();
  TtyLine& driver = *line;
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
  EXPECT_EQ(driver.Fd(), -1);
  EXPECT_FALSE(driver.Carrier(Com2));  // closed for good
  EXPECT_FALSE(driver.Present());
  close(watch);
}

TEST_F(SerialPtyTest, BlockedTransmitReturnsWhenTheCarrierGoes) {
  auto line = Open();
  TtyLine& driver = *line;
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
  auto line = Open();
  TtyLine& driver = *line;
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
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  const auto took = Clock::now() - start;
  sender.join();
  timing::RemoveSignalHandlers();
  EXPECT_EQ(code, run::ExitTimeLimit);
  EXPECT_LT(took, std::chrono::seconds(2));
}

// The bytes wait in the driver until the program pauses, a query needs
// them counted, or the buffer is full; then they go out as they were sent.
TEST_F(SerialPtyTest, TransmitIsBufferedUntilAPauseOrAQuery) {
  auto line = Open();
  ASSERT_TRUE(line->Carrier(Com2));
  for (char c : std::string("hello")) line->Transmit(Com2, static_cast<std::uint8_t>(c));
  EXPECT_EQ(ReadMaster(1, std::chrono::milliseconds(100)), "") << "sent before a pause";
  EXPECT_EQ(line->PendingOutput(Com2), 0u) << "the query sends what it counts";
  EXPECT_EQ(ReadMaster(5), "hello");

  line->Transmit(Com2, 'a');
  timing::RunPauseHooks();
  EXPECT_EQ(ReadMaster(1), "a");

  line->Transmit(Com2, 'b');
  line->PurgeOutput(Com2);
  timing::RunPauseHooks();
  EXPECT_EQ(ReadMaster(1, std::chrono::milliseconds(100)), "") << "a purge empties the buffer";

  const std::string block(line::FdLine::BufferBytes, 'z');
  for (char c : block) line->Transmit(Com2, static_cast<std::uint8_t>(c));
  EXPECT_EQ(ReadMaster(block.size()), block) << "a full buffer goes out by itself";
}

// A caller that takes nothing (the far end not reading) ends the call as
// inactivity once no byte has gone for the stall limit.
TEST_F(SerialPtyTest, OutputWithoutProgressForTheStallLimitEndsAsInactivity) {
  auto line = Open(300000);
  ASSERT_TRUE(line->Carrier(Com2));
  int code = -1;
  const auto start = Clock::now();
  try {
    for (int i = 0; i < 1 << 20; ++i) line->Transmit(Com2, 'z');
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  const auto took = Clock::now() - start;
  EXPECT_EQ(code, run::ExitInactivity);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the stall limit and a DTR pulse";
}

TEST_F(SerialPtyTest, SpeedIsTheLinesOutputSpeed) {
  const int watch = open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watch, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(watch, &t), 0);
  cfsetospeed(&t, B2400);
  ASSERT_EQ(tcsetattr(watch, TCSANOW, &t), 0);
  auto line = Open();
  EXPECT_EQ(line->BitsPerSecond(Com2), 2400u);
  close(watch);
}

// Telnet on a tty line: the door's offer before its first byte, 0xFF
// doubled out, IAC sequences and a line end's tail filtered in.
TEST_F(SerialPtyTest, TelnetLineOffersFiltersAndEscapes) {
  std::string failure;
  auto line = TtyLine::Open(path_, {.port = Com2, .telnet = true, .negotiate = true}, failure);
  ASSERT_NE(line, nullptr) << failure;
  line->Transmit(Com2, 0xFF);
  line->Transmit(Com2, 'A');
  timing::RunPauseHooks();
  EXPECT_EQ(ReadMaster(9),
            "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFF"
            "A");

  const std::string typed =
      "\xFF\xFD\x01"
      "a\xFF\xFF"
      "b\r\n"
      "c\r";
  ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string received;
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (received.size() < 6 && Clock::now() < until) {
    if (line->InputReady(Com2))
      received += static_cast<char>(line->Receive(Com2));
    else
      usleep(1000);
  }
  ASSERT_EQ(write(master_, "\0d", 2), 2);  // CR NUL across two reads
  while (received.size() < 7 && Clock::now() < until) {
    if (line->InputReady(Com2))
      received += static_cast<char>(line->Receive(Com2));
    else
      usleep(1000);
  }
  EXPECT_EQ(received,
            "a\xFF"
            "b\r"
            "c\r"
            "d");
  EXPECT_EQ(ReadMaster(1, std::chrono::milliseconds(100)), "") << "DO ECHO answers our WILL";
}

TEST(TtyDeviceTest, ADeviceThatCannotBeOpenedOrIsNoTtyIsRefusedWithTheReason) {
  struct Case {
    const char* path;
    const char* reason;
  };
  for (const Case& c : {Case{"/nonexistent/ttyS0", "No such file or directory"},
                        Case{"/dev/null", "Inappropriate ioctl for device"}}) {
    std::string failure;
    EXPECT_EQ(TtyLine::Open(c.path, {}, failure), nullptr) << c.path;
    EXPECT_EQ(failure, c.reason) << c.path;
  }
}

}  // namespace
