// Real ANSI art that nobody here drew, through the file display: no crash,
// the cursor never outside the window, row 25 untouched below the door's
// window, and the caller sent exactly the bytes before the end mark.
//
// A disabled test below also dumps screens as UTF-8 with SGR colours, to be
// viewed beside the same file shown by a real terminal:
//   WARDEX_ANSI_DUMP_OUT=/tmp/dumps WARDEX_ANSI_DUMP_FILES=a.ans:b.ans
//     wardex_tests --gtest_also_run_disabled_tests --gtest_filter='*DumpScreens*'
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "line/fossil.h"
#include "screen/colours.h"
#include "screen/console.h"
#include "sides/ansi_file.h"
#include "sim/art_files.h"
#include "sim/sim_pc.h"
#include "text/cp437.h"

namespace {

namespace fs = std::filesystem;
using sim::Passed;
using sim::ReadAll;
using sim::ScreensUnder;
using namespace screen;

constexpr const char* AnsiloveExamples = "/usr/share/doc/ansilove/examples";

// Checks every cursor position and every change the console shows.
class CheckingConsole : public ConsoleDevice {
 public:
  int rows = 24;
  long shows = 0;
  long cursorOutside = 0;
  long belowWindow = 0;
  void Show(const ConsoleView& view) override {
    ++shows;
    const bool inside =
        view.cursorRow >= 1 && view.cursorRow <= rows && view.cursorColumn >= 1 &&
        (view.cursorColumn <= 80 || (view.cursorColumn == 81 && view.cursorRow == 25));
    if (!inside) ++cursorOutside;
    if (view.firstChanged >= 0 && view.lastChanged >= rows * ScreenColumns) ++belowWindow;
  }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
};

void RunCollection(const std::vector<fs::path>& files, int rows) {
  sim::Reset();
  static CheckingConsole console;  // outlives the test: it stays installed until the next reset
  console = CheckingConsole{};
  console.rows = rows;
  InstallConsoleDevice(&console);
  ConsoleInit();
  for (int c = 1; c <= 80; ++c) {
    ConsoleCells[((24 * 80) + c - 1) * 2] = '=';
    ConsoleCells[((24 * 80) + c - 1) * 2 + 1] = 0x4E;
  }
  ConsoleSetWindow(1, 1, 80, rows);
  const std::string row25 = sim::RowText(25);

  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    sim::pc.sent.clear();
    sim::pc.calls.clear();
    sides::ShowAnsiFile(1, file.string());
    const std::string passed = Passed(ReadAll(file));
    bytes += passed.size();
    ASSERT_EQ(sim::pc.sent.size(), passed.size());
    ASSERT_EQ(sim::SentBytes(), passed);
    ASSERT_EQ(console.cursorOutside, 0);
    ASSERT_EQ(console.belowWindow, 0);
    ASSERT_GE(ConsoleCursorX(), 1);
    ASSERT_LE(ConsoleCursorX(), rows == 25 && ConsoleCursorY() == 25 ? 81 : 80);
    ASSERT_GE(ConsoleCursorY(), 1);
    ASSERT_LE(ConsoleCursorY(), rows);
    const ConsoleWindow w = ConsoleGetWindow();
    ASSERT_TRUE(w.x1 == 1 && w.y1 == 1 && w.x2 == 80 && w.y2 == rows);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (rows == 24) {
    EXPECT_EQ(sim::RowText(25), row25);
  }
  std::cout << "[ art      ] " << files.size() << " files, " << bytes << " bytes, window of "
            << rows << " rows: " << ms << " ms, " << console.shows << " shows\n";
}

class AnsiArtTest : public ::testing::TestWithParam<int> {};

TEST_P(AnsiArtTest, SharedCollection) {
  const fs::path root = WARDEX_ANSI_ART_DIR;
  // The collection is no part of the clone: it stands beside it, as CI has
  // it. Without it the test fails, rather than pass having seen nothing.
  ASSERT_TRUE(fs::is_directory(root))
      << "no ANSI art at " << root << " (the collection beside the source tree)";
  const auto files = ScreensUnder(root);
  ASSERT_FALSE(files.empty());
  RunCollection(files, GetParam());
}

TEST_P(AnsiArtTest, AnsiloveExamples) {
  if (!fs::is_directory(AnsiloveExamples))
    GTEST_SKIP() << "no " << AnsiloveExamples << " (apt-get install ansilove)";
  const auto files = ScreensUnder(AnsiloveExamples);
  ASSERT_FALSE(files.empty());
  RunCollection(files, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Windows, AnsiArtTest, ::testing::Values(24, 25),
                         [](const auto& info) { return "Rows" + std::to_string(info.param); });

// --- Dumping screens for a look -------------------------------------------

// The 25 rows as UTF-8 with SGR colours, no line end after the last, so
// that a terminal of 80x25 shows it without scrolling.
std::string DumpCells() {
  const auto& Sgr = screen::PcAnsiColour;
  std::ostringstream out;
  for (int row = 1; row <= 25; ++row) {
    int last = -1;
    for (int c = 1; c <= 80; ++c) {
      const int a = CellAttr(c, row);
      if (a != last) {
        out << "\033[0;" << ((a & 8) ? 90 : 30) + Sgr[a & 7] << ';' << 40 + Sgr[(a >> 4) & 7]
            << ((a & 0x80) ? ";5" : "") << 'm';
        last = a;
      }
      std::string glyph;
      text::AppendUtf8(glyph, text::Cp437ToUnicode(CellChar(c, row)));
      out << glyph;
    }
    out << "\033[0m" << (row < 25 ? "\r\n" : "");
  }
  return out.str();
}

TEST(AnsiArtDump, DISABLED_DumpScreens) {
  const char* files = std::getenv("WARDEX_ANSI_DUMP_FILES");
  const char* out = std::getenv("WARDEX_ANSI_DUMP_OUT");
  if (files == nullptr || out == nullptr)
    GTEST_SKIP() << "set WARDEX_ANSI_DUMP_FILES (a:b:...) and WARDEX_ANSI_DUMP_OUT (a folder)";
  std::stringstream list(files);
  std::string file;
  while (std::getline(list, file, ':')) {
    sim::Reset();
    ConsoleInit();
    line::LocalMode = true;
    sides::ShowAnsiFile(0, file);
    std::ofstream(fs::path(out) / (fs::path(file).filename().string() + ".dump"), std::ios::binary)
        << DumpCells();
  }
}

}  // namespace
