// The operator's terminal in whole calls through the built door: a terminal
// that stops reading, one that is resized, a screen full of bells, an intro
// sent at a modem's pace; and SIGTERM in every phase of a call.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "check.h"

namespace e2e {
namespace {

constexpr Millis kStart{3000};  // the door up to its first input field

// An intro of about `bytes` bytes: colour lines of text that scroll the
// window over and over, then the usual frame and title on top.
std::string LongIntro(std::size_t bytes) {
  std::string s = "\x1b[0m\x1b[2J";
  for (int n = 0; s.size() < bytes; ++n) {
    s += "\x1b[0;" + std::to_string(31 + n % 7) + (n % 3 == 0 ? ";1m" : "m");
    s += "line " + std::to_string(n) + " of the long intro \xB0\xB1\xB2\xDB ";
    s +=
        "\x1b[4" + std::to_string(n % 8) + "m" + std::string(static_cast<std::size_t>(n % 23), '.');
    s += "\x1b[0m\r\n";
  }
  return s + IntroScreen();
}

// The console's bytes from `from` on, drawn over a terminal full of junk:
// only a whole repaint shows the door's screen.
TermModel RenderOverJunk(const Stream& console, std::size_t from) {
  TermModel model;
  std::string junk = "\x1b[0;35;42m";
  for (int i = 0; i < 25 * 80 - 1; ++i) junk += static_cast<char>('a' + i % 26);
  model.Feed(junk + "\x1b[H");
  model.Feed(std::string_view(console.bytes).substr(std::min(from, console.bytes.size())));
  return model;
}

std::size_t ConsoleSize(DoorRun& run) {
  return run.Console().bytes.size();
}

// ---------------------------------------------------------------------------
// The terminal's troubles. Each case starts the door with its intro, may act
// at once (`start`), acts again once the door waits for the password
// (`atField`), then the right password ends the call with 0, and `check`
// looks at what the two sides got.

struct TerminalCase {
  const char* name;
  std::string intro;
  std::function<void(DoorRun&)> start;
  std::function<void(DoorRun&)> atField;
  std::function<void(DoorRun&)> check;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

class OperatorTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OperatorTerminal, CallGoesOnAndTheScreenComesRight) {
  WARDEX_REQUIRE_ISOLATION();
  const TerminalCase& c = GetParam();
  Config config;
  DoorRun run({.config = config, .files = {{config.introFile, c.intro}}});
  if (c.start) c.start(run);
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), Millis(15000))) << run.Stderr();
  if (c.atField) c.atField(run);
  const std::size_t seen = run.Caller().bytes.size();
  run.TypeCaller("sesame\r");
  ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000), seen));
  run.TypeCaller("x");
  EXPECT_EQ(run.WaitExit(Millis(3000)), 0);
  EXPECT_NE(run.Caller().bytes.find(c.intro), std::string::npos)
      << "the intro reached the caller changed";
  c.check(run);
}

// The terminal stops reading before the intro and stays so until the door
// waits for the password: the call goes on at the line's pace, and once the
// terminal reads again it is repainted whole at once.
TerminalCase Stalled() {
  TerminalCase c{"StalledTerminal", LongIntro(400'000), {}, {}, {}};
  c.start = [](DoorRun& run) { run.PauseConsole(true); };
  c.atField = [](DoorRun& run) {
    EXPECT_LT(run.MicrosSinceStart(), 10'000'000) << "the intro waited for the terminal";
    run.PauseConsole(false);
    run.WaitQuiet(Millis(200), Millis(3000));
    // The terminal holds the pieces of frames it stopped reading in; what
    // follows them must paint every cell.
    TermModel console = RenderConsole(run.Console());
    TermModel caller = RenderCaller(run.Caller());
    EXPECT_TRUE(SamePicture(console, caller, 1, 24)) << "not repainted whole";
    EXPECT_TRUE(StatusBarShown(console, false, 5));
  };
  c.check = [](DoorRun& run) {
    TermModel console = RenderConsole(run.Console());
    for (int row = 1; row <= 25; ++row) EXPECT_TRUE(console.RowBlank(row)) << "row " << row;
    EXPECT_TRUE(console.CursorVisible());
  };
  return c;
}

// 80x25 to 20x5 and back while the door waits: the whole frame is painted
// again, not only what changes next.
TerminalCase Resized() {
  TerminalCase c{"ResizedTerminal", IntroScreen(), {}, {}, {}};
  c.atField = [](DoorRun& run) {
    run.WaitQuiet(Millis(150), Millis(1000));
    run.ResizeConsole(20, 5);
    run.WaitQuiet(Millis(150), Millis(1000));
    const std::size_t before = ConsoleSize(run);
    run.ResizeConsole(80, 25);
    run.WaitQuiet(Millis(150), Millis(1000));
    TermModel console = RenderOverJunk(run.Console(), before);
    EXPECT_TRUE(SamePicture(console, RenderCaller(run.Caller()), 1, 24));
    EXPECT_TRUE(StatusBarShown(console, false, 5));
  };
  c.check = [](DoorRun&) {};
  return c;
}

// A screen of 600 bells: the caller gets every one, the operator a few a
// second.
TerminalCase Bells() {
  std::string intro = IntroScreen();
  for (int i = 0; i < 600; ++i) intro += i % 10 == 0 ? "\a." : "\a";
  TerminalCase c{"BellsRateLimited", intro, {}, {}, {}};
  c.check = [](DoorRun& run) {
    const int bells = Count(run.Console().bytes, "\a");
    const double seconds = run.ExitMicros() / 1e6;
    EXPECT_GE(bells, 1) << "a bell still rings";
    EXPECT_LE(bells, 1 + static_cast<int>(seconds * 4)) << "over " << seconds << " s";
    EXPECT_EQ(Count(run.Caller().bytes, "\a"), 600);
  };
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cases, OperatorTerminal, ::testing::Values(Stalled(), Resized(), Bells()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An intro at 2400 bps leaves the local screen as the same intro sent flat
// out: the frames written at the pauses where the line held the door up add
// up to the same picture. The slow line takes nothing at first, so the door
// is held up as soon as its line buffer is full, in the middle of the intro;
// then it carries the rest at 2400 bps.

std::string ScrollingIntro() {
  std::string s = LongIntro(5000);
  s += "\x1b[10;50H\x1b[1;35m\xDB\xDB\x1b[0;44m  \x1b[s\x1b[20;70H\x1b[33mX\x1b[u\x1b[1DY";
  return s;
}

TermModel LocalScreenAtTheField(int bitsPerSecond) {
  Config config;
  const bool slow = bitsPerSecond > 0;
  DoorRun run(
      {.lineStopped = slow, .config = config, .files = {{config.introFile, ScrollingIntro()}}});
  std::int64_t pacedFrom = 0;
  if (slow) {
    // Held up there, the local screen shows the intro's first part: lines
    // that its end clears away.
    EXPECT_TRUE(run.WaitConsole(" of the long intro", kStart));
    pacedFrom = run.MicrosSinceStart();
    run.PaceCaller(bitsPerSecond);
  }
  EXPECT_TRUE(run.WaitCaller(FieldClear(config), Millis(30000))) << run.Stderr();
  run.PaceCaller(0);
  run.WaitQuiet(Millis(200), Millis(2000));
  const Stream line = run.Caller();
  const std::size_t field = line.bytes.find(FieldClear(config));
  EXPECT_NE(line.bytes.find(ScrollingIntro()), std::string::npos);
  if (slow && field != std::string::npos) {
    const double paced =
        static_cast<double>(field - DoorRun::kPacedBufferBytes) * 10 / bitsPerSecond;
    EXPECT_GT((line.microsAt[field] - pacedFrom) / 1e6, 0.8 * paced) << "the line was not paced";
  }
  return RenderConsole(run.Console());
}

TEST(SlowLine, IntroAt2400BpsLeavesTheSameLocalScreen) {
  WARDEX_REQUIRE_ISOLATION();
  const TermModel fast = LocalScreenAtTheField(0);
  const TermModel slow = LocalScreenAtTheField(2400);
  EXPECT_TRUE(SamePicture(slow, fast, 1, 25));
  EXPECT_EQ(slow.CursorRow(), fast.CursorRow());
  EXPECT_EQ(slow.CursorColumn(), fast.CursorColumn());
  EXPECT_TRUE(Shows(fast, "WARDEX TEST BBS"));
}

// ---------------------------------------------------------------------------
// SIGTERM in every phase of a call: 255 within a second, the terminal and
// the line as found, the cursor shown, nothing left running.

struct PhaseCase {
  const char* name;
  Options options;
  // Waits until the door is in the phase; false if it never gets there.
  std::function<bool(DoorRun&)> reach;
  bool stalled = false;  // the operator's terminal does not read meanwhile
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << c.name;
}

// Processes of the door's session (it starts one of its own), the door
// itself once it is reaped included.
int ProcessesInSession(pid_t session) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid, pgrp, sid;
    fields >> state >> ppid >> pgrp >> sid;
    if (sid == std::to_string(session)) ++count;
  }
  closedir(proc);
  return count;
}

class Sigterm : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Sigterm, EndsAt255WithinASecondAndLeavesEverythingAsFound) {
  const PhaseCase& c = GetParam();
  if (c.options.isolateDev) WARDEX_REQUIRE_ISOLATION();
  DoorRun run(c.options);
  if (c.stalled) run.PauseConsole(true);
  ASSERT_TRUE(c.reach(run)) << run.Stderr();
  const std::int64_t sent = run.MicrosSinceStart();
  run.Signal(SIGTERM);
  ASSERT_EQ(run.WaitExit(Millis(3000)), 255);
  EXPECT_LT(run.ExitMicros() - sent, 1'000'000);
  EXPECT_EQ(ProcessesInSession(run.Pid()), 0);
  if (c.stalled) {
    run.PauseConsole(false);
    run.WaitQuiet(Millis(200), Millis(2000));
  }
  EXPECT_TRUE(SameTermios(*run.ConsoleTermiosNow(), run.ConsoleTermiosAtStart()));
  if (c.options.linePort > 0 && c.options.isolateDev) {
    ASSERT_TRUE(run.LineTermiosNow());
    EXPECT_TRUE(SameTermios(*run.LineTermiosNow(), run.LineTermiosAtStart()));
  }
  const std::string console = run.Console().bytes;
  const std::size_t shown = console.rfind("\x1b[?25h");
  const std::size_t hidden = console.rfind("\x1b[?25l");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor is left hidden";
  EXPECT_EQ(console.substr(console.size() - 10), "\x1b[0m\x1b[?25h") << "the reset comes last";
}

Config Plain() {
  return Config{};
}

PhaseCase InIntro() {
  Config config = Plain();
  PhaseCase c{"Intro", {.config = config, .files = {{config.introFile, LongIntro(8'000'000)}}}, {}};
  c.reach = [](DoorRun& run) {
    return run.WaitCaller("line 3000 ", Millis(10000)) &&
           run.Caller().bytes.find("TEST BBS") == std::string::npos;  // not yet at its end
  };
  return c;
}

PhaseCase InFade() {
  Config config = Plain();
  config.promptMessage = "SPEAK THE WORD, FRIEND";  // 120 ms a character
  PhaseCase c{"Fade", {.config = config}, {}};
  c.reach = [config](DoorRun& run) {
    if (!run.WaitCaller("Say the word.", kStart)) return false;
    std::this_thread::sleep_for(Millis(600));
    return run.Caller().bytes.find(FieldClear(config)) == std::string::npos;
  };
  return c;
}

PhaseCase InInputWait() {
  Config config = Plain();
  PhaseCase c{"InputWait", {.config = config}, {}};
  c.reach = [config](DoorRun& run) { return run.WaitCaller(FieldClear(config), kStart); };
  return c;
}

PhaseCase InHangUp() {
  Config config = Plain();
  PhaseCase c{"HangUp", {.config = config}, {}};
  c.reach = [config](DoorRun& run) {
    if (!run.WaitCaller(FieldClear(config), kStart)) return false;
    run.TypeCaller("one\rtwo\rthree\r");
    if (!run.WaitCaller("+++", Millis(8000))) return false;
    std::this_thread::sleep_for(Millis(500));  // within the modem's guard time
    return run.Caller().bytes.find("ATH0") == std::string::npos;
  };
  return c;
}

PhaseCase InErrorScreen() {
  // No argument: the error screen and its two-second pause.
  PhaseCase c{"ErrorScreen", {.args = {}, .isolateDev = false}, {}};
  c.reach = [](DoorRun& run) {
    return WaitConsoleScreen(
        run, [](const TermModel& s) { return s.Text(14, 20, 26) == "Invalid"; }, kStart);
  };
  return c;
}

PhaseCase WithAStalledTerminal() {
  Config config = Plain();
  PhaseCase c{"StalledTerminal",
              {.config = config, .files = {{config.introFile, LongIntro(400'000)}}},
              {},
              true};
  c.reach = [config](DoorRun& run) { return run.WaitCaller(FieldClear(config), Millis(15000)); };
  return c;
}

INSTANTIATE_TEST_SUITE_P(Phases, Sigterm,
                         ::testing::Values(InIntro(), InFade(), InInputWait(), InHangUp(),
                                           InErrorScreen(), WithAStalledTerminal()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
