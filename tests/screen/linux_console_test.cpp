// The terminal console: the frame encoder and the device on a pty, checked
// through a small terminal model.
#include "screen/linux_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "screen/cp437.h"
#include "screen/terminal_frame.h"
#include "sim/term_model.h"

namespace {

using namespace screen;

// Every byte and every attribute somewhere on the screen.
TerminalFrame Varied() {
  TerminalFrame f;
  for (int i = 0; i < ScreenColumns * ScreenRows; ++i) {
    f.cells[i * 2] = static_cast<std::uint8_t>(i);
    f.cells[i * 2 + 1] = static_cast<std::uint8_t>(i * 7 + i / 256);
  }
  f.cursorColumn = 17;
  f.cursorRow = 9;
  return f;
}

char32_t Shown(std::uint8_t byte) {
  return byte == 0 ? U' ' : Cp437ToUnicode(byte);
}

// Compares the model's cells with the frame's, over the model's size.
void ExpectShows(const sim::TermModel& term, const TerminalFrame& f) {
  int wrong = 0;
  for (int row = 1; row <= std::min(term.Rows(), ScreenRows); ++row) {
    for (int column = 1; column <= std::min(term.Columns(), ScreenColumns); ++column) {
      const int i = ((row - 1) * ScreenColumns + column - 1) * 2;
      if (term.At(column, row).ch != Shown(f.cells[i]) ||
          term.At(column, row).attr != f.cells[i + 1]) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "cell " << column << "," << row << ": shows U+" << std::hex
                        << unsigned(term.At(column, row).ch) << " attr "
                        << int(term.At(column, row).attr) << ", wanted byte " << int(f.cells[i])
                        << " attr " << int(f.cells[i + 1]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(term.Unknown(), 0);
}

void SetCell(TerminalFrame& f, int column, int row, std::uint8_t ch, std::uint8_t attr) {
  const int i = ((row - 1) * ScreenColumns + column - 1) * 2;
  f.cells[i] = ch;
  f.cells[i + 1] = attr;
}

TEST(EncodeFrameTest, FirstFramePaintsEveryCellCharacterAndColour) {
  const TerminalFrame f = Varied();
  sim::TermModel term;
  term.Feed(EncodeFrame(nullptr, f));
  ExpectShows(term, f);  // the bottom-right cell included, without a scroll
  EXPECT_EQ(term.CursorColumn(), 17);
  EXPECT_EQ(term.CursorRow(), 9);
  EXPECT_TRUE(term.CursorVisible());
}

TEST(EncodeFrameTest, BrightColoursAndBlinkAsSgr) {
  EXPECT_EQ(SgrForAttr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(SgrForAttr(0x1E), "\x1b[0;93;44m");    // yellow on blue
  EXPECT_EQ(SgrForAttr(0xC9), "\x1b[0;94;41;5m");  // blinking light blue on red
}

TEST(EncodeFrameTest, SendsOnlyTheCellsThatChanged) {
  const TerminalFrame first = Varied();
  sim::TermModel term;
  term.Feed(EncodeFrame(nullptr, first));
  term.Feed("\x1b[12;40HX");  // a mark on an unchanged cell: repainting would wipe it
  TerminalFrame next = first;
  SetCell(next, 5, 3, 'a', 0x1F);
  SetCell(next, 80, 3, 'b', 0x2E);
  SetCell(next, 1, 4, 0xDB, 0x8C);
  SetCell(next, 80, 25, 0x01, 0x07);
  next.cursorColumn = 81;  // past the last column: shown at 80
  next.cursorRow = 25;
  next.cursorVisible = false;
  const std::string bytes = EncodeFrame(&first, next);
  EXPECT_LT(bytes.size(), 120u);
  term.Feed(bytes);
  EXPECT_EQ(term.At(40, 12).ch, U'X');
  SetCell(next, 40, 12, 'X', term.At(40, 12).attr);
  ExpectShows(term, next);
  EXPECT_EQ(term.CursorColumn(), 80);
  EXPECT_EQ(term.CursorRow(), 25);
  EXPECT_FALSE(term.CursorVisible());
}

TEST(EncodeFrameTest, SendsNothingOrOnlyTheCursorWhenOnlyItChanged) {
  const TerminalFrame f = Varied();
  EXPECT_EQ(EncodeFrame(&f, f), "");
  TerminalFrame moved = f;
  moved.cursorColumn = 2;
  EXPECT_EQ(EncodeFrame(&f, moved), "\x1b[9;2H");
  TerminalFrame hidden = f;
  hidden.cursorVisible = false;
  EXPECT_EQ(EncodeFrame(&f, hidden), "\x1b[?25l");
}

TEST(EncodeFrameTest, SmallerTerminalShowsTheTopLeftPartWithoutScrolling) {
  const TerminalFrame f = Varied();
  sim::TermModel term(60, 20);
  term.Feed(EncodeFrame(nullptr, f, 60, 20));
  ExpectShows(term, f);
  EXPECT_EQ(term.CursorRow(), 9);
  TerminalFrame low = f;
  low.cursorColumn = 70;
  low.cursorRow = 24;
  term.Feed(EncodeFrame(&f, low, 60, 20));
  EXPECT_EQ(term.CursorColumn(), 60);
  EXPECT_EQ(term.CursorRow(), 20);
}

class ConsolePtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) GTEST_SKIP() << "cannot open the pty's slave";
    SetSize(80, 25);
    if (pipe(err_) != 0) GTEST_SKIP() << "no pipe";
    fcntl(err_[0], F_SETFL, O_NONBLOCK);
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN)) continue;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  void TearDown() override {
    StopReader();
    for (int fd : {master_, slave_, err_[0], err_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void StopReader() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void SetSize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  // What the terminal received since the last call, once it has gone quiet.
  std::string Received() {
    std::size_t seen = static_cast<std::size_t>(-1);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      std::lock_guard<std::mutex> lock(mutex_);
      if (received_.size() == seen) {
        std::string out;
        out.swap(received_);
        return out;
      }
      seen = received_.size();
    }
  }
  std::string Stderr() {
    char buffer[512];
    const ssize_t n = read(err_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  int err_[2] = {-1, -1};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
};

ConsoleView ViewOf(const TerminalFrame& f) {
  return {f.cells.data(), 0,           ScreenColumns * ScreenRows - 1,
          f.cursorColumn, f.cursorRow, f.cursorVisible};
}

TEST_F(ConsolePtyTest, ShowMirrorsTheCellsOntoTheTerminal) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  EXPECT_EQ(Stderr(), "");
  sim::TermModel term;
  TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  term.Feed(Received());
  ExpectShows(term, f);
  SetCell(f, 30, 20, 0x92, 0x4E);
  f.cursorVisible = false;
  device.Show(ViewOf(f));
  const std::string second = Received();
  EXPECT_LT(second.size(), 60u);
  term.Feed(second);
  ExpectShows(term, f);
  EXPECT_FALSE(term.CursorVisible());
  device.Bell();
  term.Feed(Received());
  EXPECT_EQ(term.Bells(), 1);
  device.Restore();  // colours back to normal and the cursor shown; the screen stays
  const std::string end = Received();
  EXPECT_EQ(end, "\x1b[0m\x1b[?25h");
  term.Feed(end);
  EXPECT_TRUE(term.CursorVisible());
}

TEST_F(ConsolePtyTest, KeyboardIsRawWhileRunningAndAsFoundAfterwards) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  {
    LinuxConsoleDevice device(slave_, slave_, err_[1]);
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    Type("x\x1b[A\x7f\x03\r\xc3\x86");
    std::vector<int> keys;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (keys.size() < 7 && std::chrono::steady_clock::now() < until) {
      if (device.KeyWaiting()) keys.push_back(device.ReadKey());
    }
    EXPECT_EQ(keys, (std::vector<int>{'x', 0, 72, 8, 3, 13, 0x92}));
    EXPECT_EQ(Received(), "");  // no echo
  }                             // the destructor restores as well
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(ConsolePtyTest, ALoneEscapeArrivesAfterItsWait) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  Type("\x1b");
  usleep(5000);
  EXPECT_FALSE(device.KeyWaiting());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device.ReadKey(), 27);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  EXPECT_FALSE(device.KeyWaiting());
}

TEST_F(ConsolePtyTest, SmallerTerminalIsToldOnStderrOnce) {
  SetSize(70, 20);
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  const std::string note = Stderr();
  EXPECT_NE(note.find("70x20"), std::string::npos) << note;
  EXPECT_EQ(note.back(), '\n');
  TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  sim::TermModel term(70, 20);
  term.Feed(Received());
  ExpectShows(term, f);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ConsolePtyTest, TerminalGoingAwayLeavesTheConsoleHeadless) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  StopReader();
  close(master_);
  master_ = -1;
  SetCell(f, 1, 1, 'q', 7);
  device.Show(ViewOf(f));
  device.Bell();
  EXPECT_FALSE(device.KeyWaiting());
  EXPECT_FALSE(device.Showing());
  EXPECT_EQ(device.KeyFd(), -1);
  device.Restore();
}

TEST(ConsoleHeadlessTest, NoTerminalShowsNothingAndGivesNoKeys) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  {
    LinuxConsoleDevice device(in[0], out[1], out[1]);
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    const TerminalFrame f = Varied();
    device.Show(ViewOf(f));
    device.Bell();
    EXPECT_FALSE(device.KeyWaiting());
    EXPECT_EQ(device.KeyFd(), -1);
  }
  char buffer[16];
  EXPECT_EQ(read(out[0], buffer, sizeof buffer), -1);  // nothing at all was written
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace
