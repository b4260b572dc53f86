// The order of start-up as the caller and the operator see it: the line's
// buffers are purged before the first byte goes out, and the status bar is
// drawn before anything of the intro, on a screen that was not cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;
using sim::Fn;

constexpr std::uint8_t BootChar = 0xB0;  // what the PC's screen held before the door
constexpr std::uint8_t BootAttr = 0x1F;

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
      fs::copy_file(examples / name, dir.Path() / name);
  }

  static bool UpperRowsAsAtBoot() {
    for (int row = 1; row < screen::ScreenRows; ++row)
      for (int column = 1; column <= screen::ScreenColumns; ++column)
        if (screen::CellChar(column, row) != BootChar || screen::CellAttr(column, row) != BootAttr)
          return false;
    return true;
  }

  sim::ScratchDir dir;
};

TEST_F(StartUpTest, PurgesComeBeforeTheFirstByteAndTheStatusBarBeforeTheIntro) {
  for (const bool caller : {true, false}) {
    SCOPED_TRACE(caller ? "a caller on line" : "local mode");
    sim::Reset();
    sim::pc.carrier = caller;
    for (std::size_t i = 0; i < screen::ConsoleCells.size(); i += 2) {
      screen::ConsoleCells[i] = BootChar;
      screen::ConsoleCells[i + 1] = BootAttr;
    }
    if (caller) {
      sim::CallerTypes("warden\r", 5000);
      sim::CallerTypes(" ", 15000);
    } else {
      sim::KeyboardTypes("warden\r", 5000);
      sim::KeyboardTypes(" ", 15000);
    }
    // The first Show that changes rows 1-24 must find the bar complete and
    // no byte sent yet.
    bool introStarted = false;
    std::string barAtIntro;
    std::size_t sentAtBar = ~std::size_t{0};
    sim::pc.onShow = [&] {
      if (sentAtBar == ~std::size_t{0} && sim::RowText(25, 68, 70) == "TL=")
        sentAtBar = sim::pc.sent.size();
      if (!introStarted && !UpperRowsAsAtBoot()) {
        introStarted = true;
        barAtIntro = sim::RowText(25);
      }
    };
    EXPECT_EQ(sim::Run({"2"}), run::ExitNormal);
    sim::pc.onShow = nullptr;

    EXPECT_EQ(sentAtBar, 0u) << "bytes went to the caller before the status bar";
    ASSERT_TRUE(introStarted);
    EXPECT_NE(barAtIntro.find("TL="), std::string::npos) << barAtIntro;
    EXPECT_EQ(barAtIntro.find("Local") != std::string::npos, !caller) << barAtIntro;

    // The index in the call log of the first call of a kind.
    const auto first = [](Fn fn) {
      const auto& calls = sim::pc.calls;
      return std::find_if(calls.begin(), calls.end(),
                          [fn](const sim::Call& c) { return c.fn == fn; }) -
             calls.begin();
    };
    const auto none = static_cast<std::ptrdiff_t>(sim::pc.calls.size());
    if (caller) {
      ASSERT_LT(first(Fn::Transmit), none);
      EXPECT_LT(first(Fn::PurgeOutput), first(Fn::PurgeInput));
      EXPECT_LT(first(Fn::PurgeInput), first(Fn::Transmit));
    } else {
      EXPECT_EQ(first(Fn::Transmit), none);
      EXPECT_EQ(first(Fn::PurgeOutput), none);
      EXPECT_EQ(first(Fn::PurgeInput), none);
    }
  }
}

}  // namespace
