// The ANSI file display: what the caller receives, what the local screen
// shows, the end rule around 0x1A, and files read in blocks.
#include "sides/ansi_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "text/file_reader.h"

namespace {

using namespace screen;

constexpr std::uint8_t Port = 2;

struct Screen {
  std::array<std::uint8_t, CellBytes> cells;
  int x, y;
  std::uint8_t attr;
  bool operator==(const Screen&) const = default;
};

Screen Snapshot() {
  return Screen{ConsoleCells, ConsoleCursorX(), ConsoleCursorY(), ConsoleAttr};
}

class AnsiFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(false); }
  // A fresh PC in the door's window, local or not.
  static void Fresh(bool local) {
    sim::Reset();
    ConsoleInit();
    ConsoleSetWindow(1, 1, 80, 24);
    line::LocalMode = local;
  }
  sim::ScratchDir dir;
};

struct EndCase {
  const char* name;  // "": a name with no file behind it
  std::string file;
  std::string passed;  // what the caller gets and the emulator is fed
};

TEST_F(AnsiFileTest, EndRuleOnBothSidesAndLocalModeDrawsTheSame) {
  const EndCase cases[] = {
      {"stops.ans", std::string("PQ\x1aRS", 5), "PQ"},
      {"plain.ans", "PQRS", "PQRS"},
      {"first.ans", std::string("\x1aX", 2), std::string("\x1aX", 2)},
      {"twice.ans", std::string("\x1a\x1a", 2), "\x1a"},
      {"last.ans", std::string("P\x1a", 2), "P"},
      {"empty.ans", "", "\x1a"},
      {"", "", "\x1a"},     // cannot be opened
      {"sub", "", "\x1a"},  // a directory: opens, cannot be read
      {"raw.ans", std::string("\0\xff\r\n\033[31mZ\x1b", 11),
       std::string("\0\xff\r\n\033[31mZ\x1b", 11)},
  };
  std::filesystem::create_directory(dir.Path() / "sub");
  for (const EndCase& c : cases) {
    const std::string path = *c.name ? c.name : "missing.ans";
    SCOPED_TRACE(path);
    if (*c.name && path != "sub") dir.Write(path, c.file);

    Fresh(false);
    sides::ShowAnsiFile(Port, path);
    EXPECT_EQ(sim::SentBytes(), c.passed);
    // A small file is one driver call, nothing else.
    ASSERT_EQ(sim::pc.calls.size(), 1u);
    EXPECT_EQ(sim::pc.calls[0].fn, sim::Fn::Transmit);
    EXPECT_EQ(sim::pc.calls[0].port, Port);
    const Screen remote = Snapshot();

    Fresh(true);
    sides::ShowAnsiFile(Port, path);
    EXPECT_TRUE(sim::pc.calls.empty());
    EXPECT_TRUE(Snapshot() == remote);

    Fresh(false);
    for (char b : c.passed) AnsiFeed(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(Snapshot() == remote) << "the screen is not that of the bytes passed";
  }
}

TEST_F(AnsiFileTest, UnreadableFileShowsTheEndMarkAndLaterFilesGoOn) {
  dir.Write("next.ans", "PQ");
  sides::ShowAnsiFile(Port, "missing.ans");
  sides::ShowAnsiFile(Port, "next.ans");
  EXPECT_EQ(sim::SentBytes(), "\x1aPQ");
  EXPECT_EQ(sim::RowText(1, 1, 4), "\x1aPQ ");
}

TEST_F(AnsiFileTest, LineEndsAreTheConsolesOwn) {
  dir.Write("lines.ans", "ab\r\ncd\nef");
  sides::ShowAnsiFile(Port, "lines.ans");
  EXPECT_EQ(sim::RowText(1, 1, 3), "ab ");
  EXPECT_EQ(sim::RowText(2, 1, 3), "cd ");
  EXPECT_EQ(sim::RowText(3, 1, 5), "  ef ");  // a bare LF keeps the column
  EXPECT_EQ(sim::SentBytes(), "ab\r\ncd\nef");
}

// Files larger than a read block, with the end mark on each side of the
// block boundaries.
TEST_F(AnsiFileTest, EndMarkIsFoundAcrossReadBlocks) {
  constexpr std::size_t Block = text::FileReader::BlockBytes;
  std::string body;
  for (std::size_t i = 0; i < 3 * Block + 100; ++i) body += static_cast<char>('a' + i % 26);
  for (std::size_t mark :
       {Block - 1, Block, Block + 1, 2 * Block - 1, 2 * Block, 3 * Block + 1, body.size()}) {
    SCOPED_TRACE(mark);
    std::string file = body.substr(0, mark);
    if (mark < body.size()) file += '\x1a' + body.substr(mark + 1);
    dir.Write("big.ans", file);
    Fresh(false);
    sides::ShowAnsiFile(Port, "big.ans");
    EXPECT_EQ(sim::SentBytes(), body.substr(0, mark));
  }
}

// The emulator's state lasts between files: a screen cut in two files at
// any point, shown one after the other, is the screen shown whole.
TEST_F(AnsiFileTest, FileShownWholeOrSplitAtAnyPointGivesTheSameScreen) {
  const std::string art =
      "\033[2J\033[1;33;44mTitle\033[0m\r\n\033[10C\033[31mred\033[s\033[5;60Hx\033[u!"
      "\033[;1mB\033[7mR\033[0;5m\033[K\tT\033[3A\033[2B\033[4D\033[15;100f\033[?7hq\033c"
      "\033\033[1mz\033[" +
      std::string(260, ';') + "1mw\033[24;80HLL\r\nend";
  dir.Write("whole.ans", art);
  Fresh(false);
  sides::ShowAnsiFile(Port, "whole.ans");
  const Screen whole = Snapshot();
  const std::string sentWhole = sim::SentBytes();
  ASSERT_EQ(sentWhole, art);
  for (std::size_t cut = 1; cut < art.size(); ++cut) {
    dir.Write("one.ans", art.substr(0, cut));
    dir.Write("two.ans", art.substr(cut));
    Fresh(false);
    sides::ShowAnsiFile(Port, "one.ans");
    sides::ShowAnsiFile(Port, "two.ans");
    ASSERT_TRUE(Snapshot() == whole) << "cut at " << cut;
    ASSERT_EQ(sim::SentBytes(), sentWhole) << "cut at " << cut;
  }
}

// A read that fails part-way through a file ends the display there, as the
// file's end would; the next file is shown as usual.
TEST_F(AnsiFileTest, AReadFailingPartWayEndsTheDisplayThere) {
  static int reads;
  reads = 0;
  text::InstallReadCall([](int fd, void* buf, std::size_t n) -> ssize_t {
    if (++reads == 2) {
      errno = EIO;
      return -1;
    }
    return read(fd, buf, n < 4 ? n : 4);
  });
  dir.Write("art.ans", "ABCDEFGH");
  dir.Write("next.ans", "PQ");
  sides::ShowAnsiFile(Port, "art.ans");
  sides::ShowAnsiFile(Port, "next.ans");
  text::ResetFileState();
  EXPECT_EQ(sim::SentBytes(), "ABCDPQ");
  EXPECT_EQ(sim::RowText(1, 1, 7), "ABCDPQ ");
}

// A file of any size: the carrier is watched while it is sent, and its loss
// ends the call at once with 255, the window given its 25th row back.
TEST_F(AnsiFileTest, ACarrierLostWhileAnEndlessFileIsSentEndsTheCallWith255) {
  text::InstallReadCall([](int, void* buf, std::size_t n) -> ssize_t {
    sim::pc.now += 10000;  // each block takes 10 ms on the line
    std::memset(buf, 'x', n);
    return static_cast<ssize_t>(n);
  });
  dir.Write("endless.ans", "x");
  sim::CarrierDrops(2000);
  const int code = sim::EndCode([] { sides::ShowAnsiFile(Port, "endless.ans"); });
  text::ResetFileState();
  EXPECT_EQ(code, run::ExitTimeLimit);
  const double sentAt = sim::Seconds(sim::pc.sent.back().us);
  EXPECT_LT(sentAt, 2.2) << "the file went on after the carrier was lost";
  EXPECT_EQ(ConsoleGetWindow().y2, 25);
}

}  // namespace
