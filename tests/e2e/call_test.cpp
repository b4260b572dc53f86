// Whole calls through the built door: the caller on a pty at /dev/ttyS1, the
// operator on an 80x25 pty, the door's exit code and both screens afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "check.h"

namespace e2e {
namespace {

constexpr Millis kStart{3000};  // the door up to its first input field

TEST(Call, RightPasswordFromTheCaller) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.TypeCaller("sesAME");  // the password matches in any letter case
  run.WaitQuiet(Millis(150), Millis(2000));

  // Both sides show the same picture; the operator has the status bar too.
  TermModel caller = RenderCaller(run.Caller());
  TermModel console = RenderConsole(run.Console());
  EXPECT_TRUE(SamePicture(console, caller, 1, 24));
  EXPECT_TRUE(StatusBarShown(console, false, 5));
  EXPECT_EQ(caller.Text(4, 12, 26), "WARDEX TEST BBS");
  EXPECT_EQ(caller.Text(12, 30, 39), "******    ");
  EXPECT_EQ(caller.Text(10, 30, 32), "PW?");

  run.TypeCaller("\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
  std::int64_t keyAt = run.MicrosSinceStart();
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
  EXPECT_LT(run.ExitMicros() - keyAt, 1'000'000);

  std::string line = run.Caller().bytes;
  EXPECT_NE(line.find(IntroScreen()), std::string::npos) << "the intro reached the caller changed";
  EXPECT_EQ(line.find("+++"), std::string::npos) << "a right password must not hang up";
  EXPECT_EQ(line.find("ATH0"), std::string::npos);
  EXPECT_EQ(Count(line, "OK"), 0) << "messages come in one faded character at a time";
  TermModel after = RenderConsole(run.Console());
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(after.RowBlank(row)) << "row " << row;
  EXPECT_TRUE(after.CursorVisible());
  // The line and the terminal are left as the door found them, the line open.
  ASSERT_TRUE(run.LineTermiosNow());
  EXPECT_TRUE(SameTermios(*run.LineTermiosNow(), run.LineTermiosAtStart()));
  EXPECT_TRUE(SameTermios(*run.ConsoleTermiosNow(), run.ConsoleTermiosAtStart()));
}

// The end of a call clears the caller's screen. A caller that has not yet
// taken in the last bytes (a slow line, a bridge that reads a moment later)
// must still get the clear: the door lets it go out rather than purge it.
TEST(Call, CallerScreenIsClearedAtTheEndOnASlowLine) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.TypeCaller("sesame\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
  run.WaitQuiet(Millis(100), Millis(1000));
  std::size_t seen = run.Caller().bytes.size();
  run.PauseCaller(true);
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
  run.PauseCaller(false);
  run.WaitQuiet(Millis(200), Millis(1000));
  EXPECT_NE(run.Caller().bytes.find("\x1b[2J", seen), std::string::npos)
      << "the caller's screen was not cleared";
}

TEST(Call, ThreeWrongTriesHangUp) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.TypeCaller("one\rtwo\rthree\r");  // typed ahead: nothing is lost meanwhile
  ASSERT_TRUE(run.WaitCaller("Access denied.", Millis(6000)));
  // The caller's side of this test closes the line once it has seen ATH0 LF CR.
  EXPECT_EQ(run.WaitExit(Millis(12000)), 2) << "a caller turned away ends with 2";

  Stream line = run.Caller();
  std::size_t plus = line.bytes.find("+++");
  std::size_t ath = line.bytes.find("ATH0\n\r");
  ASSERT_NE(plus, std::string::npos);
  ASSERT_NE(ath, std::string::npos);
  EXPECT_EQ(ath, plus + 3) << "+++ then ATH0 LF CR, nothing between";
  EXPECT_GT(plus, line.bytes.find("Access denied.")) << "the hang-up comes after the screen";
  double pause = (line.microsAt[ath] - line.microsAt[plus]) / 1e6;
  EXPECT_NEAR(pause, 3.0, 0.3) << "the modem's guard time after +++";
  EXPECT_EQ(Count(line.bytes, "+++"), 1);
  // Two wrong-try messages, then the failure message in its place.
  TermModel caller = RenderCaller({line.bytes.substr(0, line.bytes.find("Access denied.")), {}});
  EXPECT_EQ(caller.Text(10, 30, 48), "NO" + std::string(17, ' '));
  EXPECT_GE(Count(line.bytes, "B"), 2);
  TermModel console = RenderConsole(run.Console());
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(console.RowBlank(row)) << "row " << row;
}

TEST(Call, CallerHangsUpDuringTheInput) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.TypeCaller("ses");
  run.WaitQuiet(Millis(100), Millis(1000));
  std::int64_t gone = run.MicrosSinceStart();
  run.CloseCaller();
  EXPECT_EQ(run.WaitExit(Millis(3000)), 255);
  EXPECT_LT(run.ExitMicros() - gone, 1'000'000) << "carrier loss ends the call within a second";
  TermModel console = RenderConsole(run.Console());
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(console.RowBlank(row)) << "row " << row;
  EXPECT_TRUE(SameTermios(*run.ConsoleTermiosNow(), run.ConsoleTermiosAtStart()));
}

TEST(Call, LocalModeAtTheKeyboard) {
  WARDEX_REQUIRE_ISOLATION();
  // COM4: no /dev/ttyS3 in the door's /dev, so no carrier and local mode.
  DoorRun run({.args = {"4"}, .linePort = 0});
  ASSERT_TRUE(WaitConsoleScreen(
      run, [](const TermModel& s) { return s.Text(10, 30, 32) == "PW?"; }, kStart))
      << run.Stderr();
  run.WaitQuiet(Millis(150), Millis(1000));
  TermModel console = RenderConsole(run.Console());
  EXPECT_TRUE(StatusBarShown(console, true, 5));
  EXPECT_EQ(console.Text(4, 12, 26), "WARDEX TEST BBS");
  run.TypeConsole("wrong\r");
  ASSERT_TRUE(WaitConsoleScreen(
      run, [](const TermModel& s) { return s.Text(10, 30, 32) == "BAD"; }, Millis(3000)));
  run.TypeConsole("SESAME\r");
  ASSERT_TRUE(WaitConsoleScreen(
      run, [](const TermModel& s) { return s.Text(10, 30, 31) == "OK"; }, Millis(3000)));
  ASSERT_TRUE(WaitConsoleScreen(
      run, [](const TermModel& s) { return Shows(s, "Welcome aboard."); }, Millis(3000)));
  run.TypeConsole(" ");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
  EXPECT_TRUE(SameTermios(*run.ConsoleTermiosNow(), run.ConsoleTermiosAtStart()));
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  bool config;
  bool isolate;  // the door looks at the line only once the port is known
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorScreen : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorScreen, ShowsTheMessageOnRow14AndEndsWith1) {
  const ErrorCase& c = GetParam();
  if (c.isolate) WARDEX_REQUIRE_ISOLATION();
  Options options{.args = c.args, .linePort = 2, .isolateDev = c.isolate};
  if (!c.config) options.config.reset();
  DoorRun run(options);
  EXPECT_EQ(run.WaitExit(Millis(5000)), 1) << run.Stderr();
  TermModel console = RenderConsole(run.Console());
  int first = (80 - static_cast<int>(c.message.size())) / 2 + 1;
  int last = first + static_cast<int>(c.message.size()) - 1;
  EXPECT_EQ(console.Text(14, first, last), c.message);
  EXPECT_EQ(console.Text(14, 1, first - 1), std::string(first - 1, ' '));
  EXPECT_EQ(console.At(first, 14).attr & 0x0F, 8) << "the message is dark grey";
  EXPECT_FALSE(console.RowBlank(13)) << "the backdrop's rules frame the message";
  EXPECT_FALSE(console.RowBlank(15));
  EXPECT_TRUE(console.CursorVisible());
  EXPECT_EQ(console.CursorColumn(), 1);
  EXPECT_EQ(console.CursorRow(), 18);
  EXPECT_TRUE(SameTermios(*run.ConsoleTermiosNow(), run.ConsoleTermiosAtStart()));
  EXPECT_EQ(run.Caller().bytes, "") << "the error screen never talks to the line";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorScreen,
    ::testing::Values(
        ErrorCase{"NoArgument", {}, true, false, "Invalid number of commandline parameters!"},
        ErrorCase{
            "TwoArguments", {"2", "2"}, true, false, "Invalid number of commandline parameters!"},
        ErrorCase{"Port5", {"5"}, true, false, "Only comports 1 - 4 are supported!"},
        ErrorCase{"NoConfig", {"2"}, false, true, "File not found - WARDEX.CFG"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Moment { InputWait, ErrorScreenDelay };

struct SignalCase {
  int sig;
  Moment moment;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << "signal " << c.sig << (c.moment == Moment::InputWait ? " in a wait" : " in a delay");
}

class Break : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Break, EndsAt255AndLeavesTheTerminalAsFound) {
  const SignalCase& c = GetParam();
  Config config;
  std::optional<DoorRun> run;
  if (c.moment == Moment::InputWait) {
    WARDEX_REQUIRE_ISOLATION();
    run.emplace(Options{.config = config});
    ASSERT_TRUE(run->WaitCaller(FieldClear(config), kStart)) << run->Stderr();
  } else {
    // No argument: the error screen's two-second pause after the message.
    run.emplace(Options{.args = {}, .isolateDev = false});
    ASSERT_TRUE(WaitConsoleScreen(
        *run, [](const TermModel& s) { return s.Text(14, 20, 26) == "Invalid"; }, kStart));
  }
  std::this_thread::sleep_for(Millis(100));
  std::int64_t sent = run->MicrosSinceStart();
  run->Signal(c.sig);
  EXPECT_EQ(run->WaitExit(Millis(3000)), 255);
  EXPECT_LT(run->ExitMicros() - sent, 400'000) << "a break ends the door at once";
  EXPECT_TRUE(SameTermios(*run->ConsoleTermiosNow(), run->ConsoleTermiosAtStart()));
  std::string console = run->Console().bytes;
  std::size_t shown = console.rfind("\x1b[?25h"), hidden = console.rfind("\x1b[?25l");
  EXPECT_NE(shown, std::string::npos);
  EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor is left shown";
  if (c.moment == Moment::InputWait) {
    ASSERT_TRUE(run->LineTermiosNow());
    EXPECT_TRUE(SameTermios(*run->LineTermiosNow(), run->LineTermiosAtStart()));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Break,
                         ::testing::Values(SignalCase{SIGINT, Moment::InputWait},
                                           SignalCase{SIGTERM, Moment::InputWait},
                                           SignalCase{SIGHUP, Moment::InputWait},
                                           SignalCase{SIGINT, Moment::ErrorScreenDelay},
                                           SignalCase{SIGTERM, Moment::ErrorScreenDelay},
                                           SignalCase{SIGHUP, Moment::ErrorScreenDelay}),
                         [](const auto& info) {
                           std::string sig = info.param.sig == SIGINT    ? "Sigint"
                                             : info.param.sig == SIGTERM ? "Sigterm"
                                                                         : "Sighup";
                           return sig + (info.param.moment == Moment::InputWait ? "InInputWait"
                                                                                : "InDelay");
                         });

class TerminalGone : public ::testing::TestWithParam<bool> {};

// The operator's terminal closes under the door (an xterm closed, an ssh
// session dropped). As its controlling terminal the door gets SIGHUP and
// ends; as a mere output it must carry on without it. Either way it must
// neither hang nor spin, and the caller must not be left stranded.
TEST_P(TerminalGone, DoorEndsOrServesTheCaller) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.controllingTty = GetParam(), .config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.CloseConsole();
  long cpuBefore = run.CpuTicks();
  std::optional<int> code = run.WaitExit(Millis(1000));
  if (code) {
    EXPECT_EQ(*code, 255) << "an ending here is a break";
    return;
  }
  EXPECT_LT(run.CpuTicks() - cpuBefore, 30) << "the door spins without its terminal";
  std::size_t seen = run.Caller().bytes.size();
  run.TypeCaller("sesame\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000), seen)) << "the caller is not served";
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalGone, ::testing::Values(true, false), [](const auto& info) {
  return std::string(info.param ? "ControllingTerminal" : "PlainOutput");
});

// A BBS that starts the door without a terminal: stdin /dev/null, stdout a
// pipe. The door runs headless and the caller gets the whole call.
TEST(Headless, CallerIsServedWithoutATerminal) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.headless = true, .config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.TypeCaller("sesame\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
  EXPECT_NE(run.Caller().bytes.find(IntroScreen()), std::string::npos);
  EXPECT_EQ(run.Stdout().find("\x1b["), std::string::npos) << "no screen codes into a pipe";
}

// Terminals of another size than 80x25: a larger one shows the door in its
// top-left 80x25 corner; a smaller one is told so at start and still works.
TEST(TerminalSize, LargerShowsTheDoorTopLeft) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.columns = 100, .rows = 40, .config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  run.WaitQuiet(Millis(150), Millis(1000));
  TermModel console = RenderConsole(run.Console(), 100, 40);
  EXPECT_TRUE(SamePicture(console, RenderCaller(run.Caller()), 1, 24));
  EXPECT_TRUE(StatusBarShown(console, false, 5));
  for (int row = 1; row <= 40; ++row) EXPECT_EQ(console.Text(row, 81, 100), std::string(20, ' '));
  for (int row = 26; row <= 40; ++row) EXPECT_TRUE(console.RowBlank(row)) << "row " << row;
  EXPECT_EQ(run.Stderr(), "");
}

TEST(TerminalSize, SmallerIsToldAndStillWorks) {
  WARDEX_REQUIRE_ISOLATION();
  Config config;
  DoorRun run({.columns = 60, .rows = 20, .config = config});
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  EXPECT_NE(run.Stderr(), "") << "a terminal below 80x25 is reported on stderr";
  run.TypeCaller("sesame\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(2000)), 0);
}

}  // namespace
}  // namespace e2e
