// The command line: exactly one word, a COM port from 1 to 4, and the carrier
// on that port deciding local mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/call_info.h"
#include "line/fossil.h"
#include "line/line_choice.h"
#include "run/exit.h"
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
    EXPECT_EQ(sim::Run(c.args), run::ExitError);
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
    EXPECT_EQ(sim::Run(c.args), run::ExitError);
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

namespace {

std::string Door32(int type, int minutes, int node) {
  std::string s = std::to_string(type) + "\r\n5\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n";
  return s + std::to_string(minutes) + "\r\n1\r\n" + std::to_string(node) + "\r\n";
}

// A DOOR.SYS (31 lines) of the COM port, the minutes and node 3, user Jane.
std::string DoorSys(const std::string& port, int minutes) {
  std::string s;
  for (int line = 1; line <= 31; ++line) {
    const std::string value = line == 1    ? port
                              : line == 4  ? "3"
                              : line == 10 ? "Jane"
                              : line == 19 ? std::to_string(minutes)
                                           : "0";
    s += value + "\r\n";
  }
  return s;
}

// A DORINFOn.DEF of the COM port and the minutes, user Ann Lee; LF alone.
std::string DorInfo(const std::string& port, int minutes) {
  return "BBS\nSYS\nOP\n" + port + "\n2400 BAUD,N,8,1\n0\nAnn\nLee\nTown\n1\n20\n" +
         std::to_string(minutes) + "\n-1\n";
}

void WriteDropFiles(const sim::ScratchDir& dir) {
  dir.Write("DOOR.SYS", DoorSys("COM2:", 30));
  dir.Write("DORINFO1.DEF", DorInfo("COM1", 30));
  dir.Write("DOOR32.SYS", Door32(2, 30, 4));
}

TEST(CommandLineOptionsTest, BadOptionsEndOnTheErrorScreenWithoutTouchingTheLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus", "2"}, "unknown option --bogus"},
      {{"--stdio", "--fd=4"}, "only one of --device, --stdio and --fd may be given"},
      {{"--dropfile=DOOR.SYS", "--stdio", "--device=/dev/ttyS1"},
       "only one of --device, --stdio and --fd may be given"},
      {{"--device=/dev/ttyUSB0"}, ParametersText},  // the port is not optional here
      {{"--stdio", "1", "2"}, ParametersText},
      {{"--fd=3", "9"}, PortsText},
      {{"--dropfile=DOOR.TXT"}, "Drop file DOOR.TXT: the name is none of DOOR32.SYS, DOOR.SYS"},
      {{"--dropfile=door32.SYS"}, "Drop file door32.SYS: No such file or directory"},
      {{"--dropfile=DOOR.SYS", "3"}, "PORT 3 differs from COM2 in the drop file"},
      {{"-C", "nowhere", "2"}, "Cannot change to directory nowhere: No such file or directory"},
      {{"2", "--"}, "no command after --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    sim::Reset();
    sim::ScratchDir dir;
    WriteDropFiles(dir);
    EXPECT_EQ(sim::Run(c.args), run::ExitError);
    EXPECT_NE((sim::RowText(14) + sim::RowText(15)).find(c.message), std::string::npos)
        << sim::RowText(14) << sim::RowText(15);
    EXPECT_TRUE(sim::pc.calls.empty()) << "first call: " << sim::FnName(sim::pc.calls[0].fn);
  }
}

// Installs an opener that keeps the line the command line chose in chosen
// and reports it open, as the driver in place.
void RecordChosenLine(line::LineChoice& chosen) {
  line::InstallLineOpener([&chosen](std::uint8_t, const line::LineChoice& choice) {
    chosen = choice;
    line::OpenedLine opened;
    opened.open = true;
    return opened;
  });
}

TEST(CommandLineOptionsTest, TheLineTheOptionsChooseAndWhatTheCallRecordSays) {
  struct Case {
    std::vector<std::string> args;
    int commPort;
    std::string line;
    bool modem;  // hung up with DTR and AT commands
    int node = -1;
    std::string user{};
  };
  const Case cases[] = {
      {{"2"}, 1, "COM2 /dev/ttyS1", true},
      {{"--device=/dev/ttyUSB0", "3"}, 2, "COM3 /dev/ttyUSB0", true},
      {{"--telnet", "1"}, 0, "COM1 /dev/ttyS0, telnet", true},
      {{"--stdio"}, 0, "stdin", false},
      {{"--fd=6", "4"}, 3, "fd 6", false},
      // A drop file's COM port is the line when no option names one.
      {{"--dropfile=DOOR.SYS"}, 1, "COM2 /dev/ttyS1", true, 3, "Jane"},
      {{"--dropfile=DOOR.SYS", "2", "--telnet"}, 1, "COM2 /dev/ttyS1, telnet", true, 3, "Jane"},
      {{"--dropfile=DORINFO1.DEF"}, 0, "COM1 /dev/ttyS0", true, 1, "Ann Lee"},
      // A line option gives the line, the drop file the rest.
      {{"--stdio", "--dropfile=DOOR.SYS"}, 0, "stdin", false, 3, "Jane"},
      {{"--dropfile=DORINFO1.DEF", "--device=/dev/ttyUSB1", "4"},
       3,
       "COM4 /dev/ttyUSB1",
       true,
       1,
       "Ann Lee"},
      // The handle (5) and comm type (telnet) of the file are not used.
      {{"--fd=6", "--dropfile=DOOR32.SYS"}, 0, "fd 6", false, 4, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    sim::Reset();
    sim::ScratchDir dir;
    line::LineChoice chosen;
    RecordChosenLine(chosen);
    WriteDropFiles(dir);
    EXPECT_EQ(sim::Run(c.args), run::ExitError);  // no WARDEX.CFG
    line::InstallLineOpener(nullptr);
    EXPECT_EQ(line::CommPort, c.commPort);
    EXPECT_FALSE(line::LocalMode);
    EXPECT_EQ(door::CallInfo.Line, c.line);
    EXPECT_EQ(chosen.modem, c.modem);
    EXPECT_EQ(door::CallInfo.Node, c.node);
    EXPECT_EQ(door::CallInfo.User, c.user);
  }
}

// The caller types nothing: the call ends on the time budget or on
// inactivity, whichever comes first.
TEST(CommandLineOptionsTest, DropFileGivesNodeMinutesLeftAndLocalCalls) {
  struct Case {
    std::string name;
    std::string content;
    int timeLimit;
    bool local;
    std::string bar;  // the status bar's time field
    int code;
    double endsAt;  // seconds
    int node;
    bool modem;  // a serial line, which may have a modem to hang up
  };
  const Case cases[] = {
      // Fewer minutes left than the limit: they are the budget.
      {"DOOR32.SYS", Door32(2, 1, 4), 10, false, "TL=1 min", run::ExitTimeLimit, 59.3 + 1, 4,
       false},  // and the DTR pulse
      // More: the limit counts.
      {"DOOR32.SYS", Door32(1, 30, 4), 10, false, "TL=10 min", run::ExitInactivity, 297.6 + 1, 4,
       true},
      // A local call, carrier or not.
      {"DOOR32.SYS", Door32(0, 9, 4), 10, true, "TL=9 min", run::ExitInactivity, 297.6, 4, false},
      {"DOOR.SYS", DoorSys("COM0:", 9), 10, true, "TL=9 min", run::ExitInactivity, 297.6, 3, false},
      {"DORINFO2.DEF", DorInfo("COM2", 1), 10, false, "TL=1 min", run::ExitTimeLimit, 59.3 + 1, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.bar);
    sim::Reset();
    sim::ScratchDir dir;
    sim::WriteSmallConfig(dir, c.timeLimit);
    dir.Write(c.name, c.content);
    sim::pc.dropCarrierOnDtrLow = true;
    std::string bar;
    sim::pc.onShow = [&] {
      if (bar.empty() && sim::RowText(25, 68, 70) == "TL=") bar = sim::RowText(25, 68, 80);
    };
    line::LineChoice chosen;
    RecordChosenLine(chosen);
    EXPECT_EQ(sim::Run({"--dropfile=" + c.name}), c.code);
    line::InstallLineOpener(nullptr);
    EXPECT_EQ(chosen.modem, c.modem) << "only a serial line may have a modem";
    EXPECT_NEAR(sim::Seconds(sim::pc.now), c.endsAt, 1.0);
    EXPECT_EQ(door::CallInfo.Node, c.node);
    EXPECT_EQ(line::LocalMode, c.local);
    EXPECT_EQ(bar.substr(0, c.bar.size()), c.bar);
  }
}

}  // namespace
