// The terminal console: the frame encoder and the device on a pty, checked
// through a small terminal model.
#include "linux/linux_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/waits.h"
#include "sim/term_model.h"
#include "terminal/terminal_frame.h"
#include "text/cp437.h"

namespace {

using namespace screen;
using namespace terminal;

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
  return byte == 0 ? U' ' : text::Cp437ToUnicode(byte);
}

// Compares the model's cells with the frame's, over the model's size.
void ExpectShows(const sim::TermModel& term, const TerminalFrame& f) {
  int wrong = 0;
  for (int row = 1; row <= std::min(term.Rows(), ScreenRows); ++row) {
    for (int column = 1; column <= std::min(term.Columns(), ScreenColumns); ++column) {
      const int i = ((row - 1) * ScreenColumns + column - 1) * 2;
      const sim::TermCell& cell = term.At(column, row);
      // A blank shows its background only.
      const bool blank = cell.ch == U' ' && Shown(f.cells[i]) == U' ';
      if (cell.ch != Shown(f.cells[i]) ||
          (blank ? ((cell.attr ^ f.cells[i + 1]) & 0x70) != 0 : cell.attr != f.cells[i + 1])) {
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

void SetCell(terminal::TerminalFrame& f, int column, int row, std::uint8_t ch, std::uint8_t attr) {
  const int i = ((row - 1) * ScreenColumns + column - 1) * 2;
  f.cells[i] = ch;
  f.cells[i + 1] = attr;
}

TEST(EncodeFrameTest, FirstFramePaintsEveryCellCharacterAndColour) {
  const TerminalFrame f = Varied();
  sim::TermModel term;
  term.Feed(terminal::EncodeFrame(nullptr, f));
  ExpectShows(term, f);  // the bottom-right cell included, without a scroll
  EXPECT_EQ(term.CursorColumn(), 17);
  EXPECT_EQ(term.CursorRow(), 9);
  EXPECT_TRUE(term.CursorVisible());
}

TEST(EncodeFrameTest, BrightColoursAndBlinkAsSgr) {
  EXPECT_EQ(terminal::SgrForAttr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(terminal::SgrForAttr(0x1E), "\x1b[0;93;44m");    // yellow on blue
  EXPECT_EQ(terminal::SgrForAttr(0xC9), "\x1b[0;94;41;5m");  // blinking light blue on red
}

TEST(EncodeFrameTest, SendsOnlyTheCellsThatChanged) {
  const TerminalFrame first = Varied();
  sim::TermModel term;
  term.Feed(terminal::EncodeFrame(nullptr, first));
  term.Feed("\x1b[12;40HX");  // a mark on an unchanged cell: repainting would wipe it
  terminal::TerminalFrame next = first;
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
  EXPECT_EQ(terminal::EncodeFrame(&f, f), "");
  sim::TermModel term;
  term.Feed(terminal::EncodeFrame(nullptr, f));
  terminal::TerminalFrame moved = f;
  moved.cursorColumn = 2;
  const std::string move = EncodeFrame(&f, moved);
  EXPECT_LE(move.size(), 6u);
  term.Feed(move);
  EXPECT_EQ(term.CursorColumn(), 2);
  EXPECT_EQ(term.CursorRow(), 9);
  ExpectShows(term, f);
  terminal::TerminalFrame hidden = f;
  hidden.cursorVisible = false;
  EXPECT_EQ(terminal::EncodeFrame(&f, hidden), "\x1b[?25l");
}

// The colour and the cursor are known from the frame before: a character
// typed where the cursor stands, in the colour set, is that character alone.
TEST(EncodeFrameTest, StateKeptFromTheLastFrameMakesATypedCharacterOneByte) {
  terminal::TerminalFrame f = Varied();
  const EncodedFrame first = EncodeFrameUpdate(nullptr, f, {});
  f.sgr = first.sgr;
  terminal::TerminalFrame next = f;
  SetCell(next, 17, 9, 'A', static_cast<std::uint8_t>(f.sgr));
  next.cursorColumn = 18;
  const EncodedFrame typed =
      EncodeFrameUpdate(&f, next, {80, 25, CellIndex(17, 9), CellIndex(17, 9)});
  EXPECT_EQ(typed.bytes, "A");
  EXPECT_EQ(typed.sgr, f.sgr);
}

// Rows 1-24 moved up by one under an unchanged status row go out as a
// scroll of the terminal, not a repaint.
TEST(EncodeFrameTest, WindowScrolledUpIsSentAsTheTerminalsOwnScroll) {
  terminal::TerminalFrame f = Varied();
  f.sgr = terminal::EncodeFrameUpdate(nullptr, f, {}).sgr;
  sim::TermModel term;
  term.Feed(terminal::EncodeFrame(nullptr, f));
  for (int shift : {1, 3}) {
    terminal::TerminalFrame next = f;
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const int from = CellIndex(column, row + shift) * 2;
        const bool moved = row + shift <= 24;
        SetCell(next, column, row, moved ? f.cells[from] : ' ',
                moved ? f.cells[from + 1] : std::uint8_t{0x07});
      }
    }
    SetCell(next, 3, 24, 'z', 0x1E);
    const EncodedFrame scrolled = EncodeFrameUpdate(&f, next, {80, 25, 0, CellIndex(80, 24)});
    EXPECT_LT(scrolled.bytes.size(), 60u) << "shift " << shift;
    term.Feed(scrolled.bytes);
    ExpectShows(term, next);
    f = next;
    f.sgr = scrolled.sgr;
  }
}

// Frames of random edits in a row, each encoded from the one before with
// the state it left, must keep a terminal of any size showing the frame.
class EncodeFrameSequenceTest : public ::testing::TestWithParam<std::pair<int, int>> {};

void RandomEdit(terminal::TerminalFrame& f, unsigned& seed, int& first, int& last) {
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  const auto mark = [&](int cell) {
    first = first < 0 ? cell : std::min(first, cell);
    last = std::max(last, cell);
  };
  switch (next(5)) {
    case 4: {  // typed where the cursor stands, wrapping at the row's end
      const int row = std::min(f.cursorRow, 25);
      const int column = std::min(f.cursorColumn, 80);
      SetCell(f, column, row, static_cast<std::uint8_t>(next(256)), f.cells[1]);
      mark(CellIndex(column, row));
      f.cursorColumn = column == 80 ? 1 : column + 1;
      if (column == 80) f.cursorRow = row == 25 ? 1 : row + 1;
      break;
    }
    case 0: {  // a run of text in one colour
      const int row = next(25) + 1, column = next(80) + 1;
      const auto attr = static_cast<std::uint8_t>(next(256));
      for (int c = column; c <= std::min(80, column + next(90)); ++c) {
        SetCell(f, c, row, static_cast<std::uint8_t>(next(3) == 0 ? ' ' : next(256)), attr);
        mark(CellIndex(c, row));
      }
      break;
    }
    case 1: {  // rows top..bottom scrolled up
      const int top = next(20) + 1, bottom = std::min(25, top + 2 + next(24));
      const int shift = next(bottom - top) + 1;
      for (int row = top; row <= bottom; ++row)
        for (int c = 1; c <= 80; ++c) {
          const int from = CellIndex(c, row + shift) * 2;
          const bool moved = row + shift <= bottom;
          SetCell(f, c, row, moved ? f.cells[from] : ' ', moved ? f.cells[from + 1] : 0x07);
        }
      mark(CellIndex(1, top));
      mark(CellIndex(80, bottom));
      break;
    }
    case 2:
      f.cursorColumn = next(81) + 1;
      f.cursorRow = next(25) + 1;
      break;
    default: f.cursorVisible = !f.cursorVisible; break;
  }
}

TEST_P(EncodeFrameSequenceTest, TerminalFollowsEveryFrame) {
  const auto [columns, rows] = GetParam();
  sim::TermModel term(columns, rows);
  terminal::TerminalFrame shown = Varied();
  terminal::EncodedFrame out = EncodeFrameUpdate(nullptr, shown, {columns, rows});
  term.Feed(out.bytes);
  shown.sgr = out.sgr;
  unsigned seed = 7;
  for (int frame = 0; frame < 1500; ++frame) {
    terminal::TerminalFrame next = shown;
    int first = -1, last = -1;
    for (int edits = 1 + frame % 3; edits > 0; --edits) RandomEdit(next, seed, first, last);
    out = terminal::EncodeFrameUpdate(&shown, next, {columns, rows, first, last});
    term.Feed(out.bytes);
    ExpectShows(term, next);
    ASSERT_FALSE(HasFailure()) << "frame " << frame;
    EXPECT_EQ(term.CursorRow(), std::clamp(next.cursorRow, 1, std::min(rows, 25)));
    EXPECT_EQ(term.CursorColumn(), std::clamp(next.cursorColumn, 1, std::min(columns, 80)));
    EXPECT_EQ(term.CursorVisible(), next.cursorVisible);
    shown = next;
    shown.sgr = out.sgr;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeFrameSequenceTest,
                         ::testing::Values(std::pair{80, 25}, std::pair{100, 30},
                                           std::pair{60, 20}));

TEST(EncodeFrameTest, SmallerTerminalShowsTheTopLeftPartWithoutScrolling) {
  const TerminalFrame f = Varied();
  sim::TermModel term(60, 20);
  term.Feed(terminal::EncodeFrame(nullptr, f, 60, 20));
  ExpectShows(term, f);
  EXPECT_EQ(term.CursorRow(), 9);
  terminal::TerminalFrame low = f;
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
    StartReader();
  }
  void StartReader() {
    stop_ = false;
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
  // Fills the terminal's buffers from the door's side, as frames would.
  void StopReadingAndFill() {
    const int fd = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The kernel moves what was written on to the reading side a little
    // later, and that makes room again: fill until a round after a pause
    // finds none.
    const std::string junk(512, 'j');
    for (bool wrote = true; wrote;) {
      wrote = false;
      while (write(fd, junk.data(), junk.size()) > 0) wrote = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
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

ConsoleView ViewOf(const TerminalFrame& f, int onlyCell = -1) {
  return {f.cells.data(),
          onlyCell < 0 ? 0 : onlyCell,
          onlyCell < 0 ? ScreenColumns * ScreenRows - 1 : onlyCell,
          f.cursorColumn,
          f.cursorRow,
          f.cursorVisible};
}

TEST_F(ConsolePtyTest, ShowMirrorsTheCellsOntoTheTerminalAtThePause) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  EXPECT_EQ(Stderr(), "");
  sim::TermModel term;
  terminal::TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  timing::RunPauseHooks();
  term.Feed(Received());
  ExpectShows(term, f);
  SetCell(f, 30, 20, 0x92, 0x4E);
  device.Show(ViewOf(f, CellIndex(30, 20)));
  SetCell(f, 31, 20, 0x93, 0x4E);
  f.cursorVisible = false;
  device.Show(ViewOf(f, CellIndex(31, 20)));
  device.Bell();
  device.Bell();  // too soon after the first: left out
  const std::string first = Received();
  EXPECT_LT(first.size(), 30u);
  EXPECT_EQ(first.find("\xe2\x95\x93"), std::string::npos)
      << "changes within the frame gap wait for the pause";
  term.Feed(first);
  timing::RunPauseHooks();
  const std::string second = Received();
  EXPECT_LT(second.size(), 40u) << testing::PrintToString(second);  // two cells, cursor, bell
  term.Feed(second);
  ExpectShows(term, f);
  EXPECT_FALSE(term.CursorVisible());
  EXPECT_EQ(term.Bells(), 1);
  device.Restore();  // colours back to normal and the cursor shown; the screen stays
  const std::string end = Received();
  EXPECT_EQ(end, "\x1b[0m\x1b[?25h");
  term.Feed(end);
  EXPECT_TRUE(term.CursorVisible());
}

// A terminal that stops reading: every pause gives up on it within its
// bound, the door's frames are dropped, and once it reads again the next
// pause repaints it whole. The end's reset still reaches it, last.
TEST_F(ConsolePtyTest, StalledTerminalNeverHoldsThePauseAndIsRepaintedWhenItReads) {
  StopReader();
  auto device = std::make_unique<LinuxConsoleDevice>(slave_, slave_, err_[1]);
  terminal::TerminalFrame f = Varied();
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < ScreenColumns * ScreenRows; ++i)
      f.cells[i * 2] = static_cast<std::uint8_t>(f.cells[i * 2] + 1);
    device->Show(ViewOf(f));
    const auto start = std::chrono::steady_clock::now();
    timing::RunPauseHooks();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(longest, std::chrono::milliseconds(LinuxConsoleDevice::TerminalWaitMs + 40));
  StartReader();  // the terminal reads again: the next pause repaints it
  Received();
  timing::RunPauseHooks();
  sim::TermModel term;
  term.Feed(Received());
  ExpectShows(term, f);

  StopReader();
  StopReadingAndFill();
  const auto start = std::chrono::steady_clock::now();
  device.reset();  // the end: bounded, and the reset gets through
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(3 * LinuxConsoleDevice::EndWaitMs));
  StartReader();
  const std::string end = Received();
  EXPECT_GE(end.size(), 10u);
  EXPECT_EQ(end.substr(end.size() - 10), "\x1b[0m\x1b[?25h");
}

// A door waiting for a key while its terminal is stalled: the wait ends
// once the terminal reads again, and the repaint goes out then, not at the
// wait's end.
TEST_F(ConsolePtyTest, AWaitEndsWhenTheStalledTerminalReadsAgain) {
  StopReader();
  StopReadingAndFill();
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  terminal::TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  timing::RunPauseHooks();  // dropped: the terminal takes nothing
  ASSERT_EQ(device.Written().dropped, 1u);
  std::thread reads([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StartReader();
  });
  const auto start = std::chrono::steady_clock::now();
  timing::PollOrBreak(nullptr, 0, 3'000'000);
  const auto waited = std::chrono::steady_clock::now() - start;
  reads.join();
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  timing::PollOrBreak(nullptr, 0, 1000);  // the next wait's pause repaints
  EXPECT_EQ(device.Written().frames, 1u);
  const std::string bytes = Received();
  sim::TermModel term;
  term.Feed(bytes.substr(bytes.find("\x1b[")));  // past the filler
  ExpectShows(term, f);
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

// A break key typed while the door draws: a run of writes with no wait
// between takes it within a few writes once the gap has passed, and the
// first write after a wait takes it at once.
TEST_F(ConsolePtyTest, ABreakKeyTypedDuringWritesIsTakenSoon) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  EXPECT_FALSE(device.TakeBreakKey());
  Type("\x03");
  usleep((LinuxConsoleDevice::BreakCheckGapMs + 2) * 1000);
  unsigned writes = 0;
  while (!device.TakeBreakKey() && writes < 1000) ++writes;
  EXPECT_LE(writes, LinuxConsoleDevice::WritesPerBreakClockLook);

  Type("\x03");
  usleep((LinuxConsoleDevice::BreakCheckGapMs + 2) * 1000);
  timing::PollOrBreak(nullptr, 0, 1000);
  EXPECT_TRUE(device.TakeBreakKey());
  EXPECT_FALSE(device.KeyWaiting());  // each break key taken once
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
  terminal::TerminalFrame f = Varied();
  device.Show(ViewOf(f));
  timing::RunPauseHooks();
  sim::TermModel term(70, 20);
  term.Feed(Received());
  ExpectShows(term, f);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ConsolePtyTest, TerminalGoingAwayLeavesTheConsoleHeadless) {
  LinuxConsoleDevice device(slave_, slave_, err_[1]);
  terminal::TerminalFrame f = Varied();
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
