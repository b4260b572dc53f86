// The file display a block at a time beside the display a byte at a time,
// on real art: the caller gets the same bytes on either character set, the
// local screen is the same cell for cell, and a headless console, which
// draws no cells, still has the cursor and the emulator's state where the
// byte-at-a-time screen has them (the dialogue's next moves start there).
//
// The reference is the display as it was before blocks: each byte to the
// line with WriteChar, then to the emulator with AnsiFeed, up to the end
// mark. Both run the screens one after the other on one simulated PC, so a
// sequence left open by one screen is finished by the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line/fossil.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "sides/ansi_file.h"
#include "sim/art_files.h"
#include "sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;
using sim::Passed;
using sim::ReadAll;
using sim::ScreensUnder;
using namespace screen;

constexpr std::uint8_t Port = 1;

// What one screen left behind.
struct After {
  std::string sent;
  std::array<std::uint8_t, CellBytes> cells;
  int x, y;
  std::uint8_t attr;
  AnsiStates state;
  std::string params;
  int savedX, savedY;
};

After Take(bool withCells) {
  After a{sim::SentBytes(),
          {},
          ConsoleCursorX(),
          ConsoleCursorY(),
          withCells ? ConsoleAttr : std::uint8_t{0},
          AnsiState,
          AnsiParams.Str(),
          AnsiSavedCursor.x,
          AnsiSavedCursor.y};
  if (withCells) a.cells = ConsoleCells;
  sim::pc.sent.clear();
  sim::pc.calls.clear();
  return a;
}

struct Way {
  line::Charset charset;
  int rows;       // the window: the door's 24 rows, or the whole screen (its corner)
  bool headless;  // the block display's console draws no cells
};

void Fresh(const Way& way, bool headless) {
  sim::Reset();
  ConsoleInit();
  ConsoleSetWindow(1, 1, 80, way.rows);
  line::SetLineCharset(way.charset);
  sim::pc.headless = headless;
  sim::pc.calls.clear();
}

std::vector<After> ByBlocks(const std::vector<fs::path>& files, const Way& way) {
  Fresh(way, way.headless);
  std::vector<After> out;
  for (const fs::path& f : files) {
    sides::ShowAnsiFile(Port, f.string());
    out.push_back(Take(!way.headless));
  }
  return out;
}

std::vector<After> ByBytes(const std::vector<fs::path>& files, const Way& way) {
  Fresh(way, false);
  std::vector<After> out;
  for (const fs::path& f : files) {
    for (char c : Passed(ReadAll(f))) {
      line::WriteChar(Port, static_cast<std::uint8_t>(c));
      AnsiFeed(static_cast<std::uint8_t>(c));
    }
    out.push_back(Take(!way.headless));
  }
  return out;
}

void Compare(const std::vector<fs::path>& files) {
  ASSERT_FALSE(files.empty());
  const Way ways[] = {
      {line::Charset::Cp437, 24, false}, {line::Charset::Utf8, 24, false},
      {line::Charset::Cp437, 25, false}, {line::Charset::Cp437, 24, true},
      {line::Charset::Utf8, 24, true},   {line::Charset::Cp437, 25, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string(way.charset == line::Charset::Utf8 ? "UTF-8" : "CP437") + ", " +
                 std::to_string(way.rows) + " rows" + (way.headless ? ", headless" : ""));
    const std::vector<After> blocks = ByBlocks(files, way);
    const std::vector<After> bytes = ByBytes(files, way);
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].string());
      const After& b = blocks[i];
      const After& r = bytes[i];
      ASSERT_EQ(b.sent, r.sent);
      ASSERT_EQ(b.x, r.x);
      ASSERT_EQ(b.y, r.y);
      ASSERT_EQ(b.state, r.state);
      ASSERT_EQ(b.params, r.params);
      ASSERT_EQ(b.savedX, r.savedX);
      ASSERT_EQ(b.savedY, r.savedY);
      ASSERT_EQ(b.attr, r.attr);
      ASSERT_TRUE(b.cells == r.cells) << "the local screen differs";
    }
  }
}

TEST(ArtBlocksTest, SharedCollection) {
  const fs::path root = WARDEX_ANSI_ART_DIR;
  ASSERT_TRUE(fs::is_directory(root))
      << "no ANSI art at " << root << " (the collection beside the source tree)";
  Compare(ScreensUnder(root));
}

// The example's screens, and screens made to end and begin on the edges
// a block meets: the window's right edge and the screen's corner, a
// sequence cut by a block, the end mark at a block's first byte, runs of
// parameters past 255, bells, tabs and form feeds.
TEST(ArtBlocksTest, ExampleScreensAndEdges) {
  sim::ScratchDir dir;
  std::vector<fs::path> files = ScreensUnder(fs::path(WARDEX_SOURCE_DIR) / "examples");
  const std::string wide(200, '\xDB');
  const std::string edges[] = {
      wide + "\r\n" + std::string(79, 'a') + "\x1b[1;33mbc\x1b[25;80HZ\x1b[24;79Hxy\x1b[25;1H" +
          wide,
      std::string(4095, 'q') + "\x1b[" + std::string(300, ';') + "1;44m" + wide + "\a\t\f" + wide,
      std::string(4096, 'r') + "\x1a" + "never",
      "\x1b[s\x1b[10;10H" + std::string(3000, '\xB1') + "\x1b[u\x1b[2J\x1b[5A\x1b[7C\x1b[2K\x1b[",
      "1;31mstill the sequence\x1b\x1b[6n\x1b[?7h\x8f\x1b[12\xB0" + std::string(8190, '\x01'),
  };
  for (std::size_t i = 0; i < std::size(edges); ++i) {
    const std::string name = "edge" + std::to_string(i) + ".ans";
    dir.Write(name, edges[i]);
    files.push_back(dir.Path() / name);
  }
  Compare(files);
}

}  // namespace
