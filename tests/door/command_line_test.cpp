// The command line: exactly one word, a COM port from 1 to 4, and the carrier
// on that port deciding local mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/exit.h"
#include "line/fossil.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

const std::string ParametersText = "Invalid number of commandline parameters!";  // columns 20-60
const std::string PortsText = "Only comports 1 - 4 are supported!";              // columns 24-57

TEST(CommandLineTest, BadCommandLinesEndOnTheErrorScreenWithoutTouchingTheLine) {
  struct Case {
    std::vector<std::string> args;
    const std::string& message;
    int firstColumn;
  };
  const Case cases[] =
      {
          {{}, ParametersText, 20},        {{"1", "2"}, ParametersText, 20},
          {{""}, ParametersText, 20},      {{" \t "}, ParametersText, 20},
          {{"2 3"}, ParametersText, 20},  // the words of the whole line count
          {{"5"}, PortsText, 24},          {{"0"}, PortsText, 24},
          {{"-1"}, PortsText, 24},         {{"COM2"}, PortsText, 24},
          {{"$5"}, PortsText, 24},         {{"2x"}, PortsText, 24},
          {{"4294967298"}, PortsText, 24},  // 2 modulo 2^32
      };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    sim::Reset();
    sim::ScratchDir dir;
    EXPECT_EQ(sim::Run(c.args), door::ExitError);
    const int last = c.firstColumn + static_cast<int>(c.message.size()) - 1;
    EXPECT_EQ(sim::RowText(14, c.firstColumn, last), c.message);
    EXPECT_EQ(sim::RowText(14, 1, c.firstColumn - 1), std::string(c.firstColumn - 1, ' '));
    EXPECT_EQ(screen::ConsoleCursorX(), 1);
    EXPECT_EQ(screen::ConsoleCursorY(), 18);
    EXPECT_TRUE(sim::pc.cursorVisible);
    ASSERT_EQ(sim::pc.delays.size(), 2u);
    EXPECT_EQ(sim::pc.delays[0].second, 500u);
    EXPECT_EQ(sim::pc.delays[1].second, 2000u);
    EXPECT_TRUE(sim::pc.calls.empty()) << "first call: " << sim::FnName(sim::pc.calls[0].fn);
  }
}

// With no WARDEX.CFG the run stops right after the command line: the one
// driver call is the carrier test on the port named.
TEST(CommandLineTest, PortNumberAndLocalModeFromTheCarrierOnThatPort) {
  struct Case {
    std::vector<std::string> args;
    bool carrier;
    int commPort;
  };
  const Case cases[] = {
      {{"1"}, true, 0},    {{"4"}, true, 3},        {{"+2"}, true, 1},  {{"$2"}, true, 1},
      {{"  3"}, false, 2}, {{"\t2\r\n"}, false, 1}, {{"02"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.args[0] + "]");
    sim::Reset();
    sim::ScratchDir dir;
    sim::pc.carrier = c.carrier;
    EXPECT_EQ(sim::Run(c.args), door::ExitError);
    EXPECT_EQ(sim::RowText(14, 27, 53), "File not found - WARDEX.CFG");
    EXPECT_EQ(line::CommPort, c.commPort);
    EXPECT_EQ(line::LocalMode, !c.carrier);
    ASSERT_EQ(sim::pc.calls.size(), 1u);
    EXPECT_EQ(sim::pc.calls[0].fn, sim::Fn::Carrier);
    EXPECT_EQ(sim::pc.calls[0].port, c.commPort);
    EXPECT_TRUE(sim::pc.sent.empty());
  }
}

}  // namespace
