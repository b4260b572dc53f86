// The bundled example in examples/ runs end to end in local mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/dialogue.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;

class ExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
      fs::copy_file(examples / name, dir.Path() / name);
    sim::Reset();
    sim::pc.carrier = false;  // local mode, as make demo runs it
  }
  sim::ScratchDir dir;
};

TEST_F(ExampleTest, ThePasswordOfTheReadmeLetsTheUserIn) {
  bool typedShown = false;
  sim::pc.onShow = [&] {
    for (int row = 1; row <= 25; ++row)
      if (sim::RowText(row).find("warden") != std::string::npos) typedShown = true;
  };
  sim::KeyboardTypes("warden\r", 3000);
  sim::KeyboardTypes(" ", 10000);  // "Press any key"
  EXPECT_EQ(sim::Run({"4"}), run::ExitNormal);
  EXPECT_TRUE(line::LocalMode);
  EXPECT_EQ(door::TryCount, 1);
  EXPECT_TRUE(sim::pc.keys.empty());
  EXPECT_FALSE(typedShown);
  EXPECT_EQ(sim::RowText(25), std::string(80, ' '));  // cleared at the end
}

TEST_F(ExampleTest, ThreeWrongTriesEndTheCall) {
  sim::KeyboardTypes("guess\rguess\rguess\r", 3000);
  EXPECT_EQ(sim::Run({"4"}), run::ExitDenied);
  EXPECT_EQ(door::TryCount, 3);
  EXPECT_TRUE(sim::pc.keys.empty());
}

}  // namespace
