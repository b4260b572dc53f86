// The door on every kind of line a Linux BBS hands it: a tty named by path,
// the caller on stdio (a pty or a socket), an inherited socket, a DOOR32.SYS
// of each comm type, DOOR.SYS and DORINFO1.DEF with their own line or a
// line option's, and a telnet client over loopback TCP. Every kind runs the
// same three calls (let in, turned away, carrier lost), and the caller gets
// the very bytes a COM line gets; with --charset=auto, after the terminal
// has been asked, whether it answers as a CP437 terminal or not at all. A
// drop file's minutes show on the status bar, its node and user in the log,
// and DOOR.SYS's line 14 (the user's BBS password) nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include "check.h"

namespace e2e {
namespace {

constexpr Millis kStart{4000};

enum class Console { Stdio, Named, None };
enum class Outcome { LetIn, TurnedAway, CarrierLost };

struct LineCase {
  const char* name;
  LineKind kind;
  std::vector<std::string> args;
  int dropType = -1;  // a DOOR32.SYS of this comm type, its descriptor 3; -1: none
  Console console = Console::Stdio;
  std::string enter = "\r";  // what the caller's Enter key sends
  int minutes = 5;           // the budget the status bar shows
  std::string logged{};      // how the call's log line begins to name the line
  // --charset=auto: what the caller's terminal answers the probe with
  // (nothing: it does not answer).
  bool probed = false;
  std::string answer{};
  // A drop file of another format in the door's folder, by name.
  std::string dropName{};
  std::string dropText{};
  std::string callFields{};  // in the log lines: "; node N; user NAME"
  bool comLine = false;      // the caller's pty stands at /dev/ttyS1 (a private /dev)
};

constexpr const char* kProbe = "\x1b[6n\xC3\xA9\x1b[6n";

// What the door sends after the answer to blank the probe's marks.
std::string ProbeErase(const LineCase& c) {
  return c.answer.empty() ? "\b\b  \b\b" : "\x1b[1;1H  \x1b[1;1H";
}

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

void PrintTo(Outcome o, std::ostream* os) {
  *os << (o == Outcome::LetIn        ? "let in"
          : o == Outcome::TurnedAway ? "turned away"
                                     : "carrier lost");
}

bool HaveTelnetClient() {
  return std::system("{ command -v inetutils-telnet || command -v telnet; } >/dev/null 2>&1") == 0;
}

bool Local(const LineCase& c) {
  return c.dropType == 0;
}

// One minute left in the drop file against a TimeLimit of 5.
std::string Door32(int type, int handle = 3) {
  return std::to_string(type) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nWARDEX TEST BBS\r\n1\r\nAlice\r\nAlice\r\n" + "20\r\n1\r\n1\r\n7\r\n";
}

// The user's BBS password, DOOR.SYS line 14: no output may hold it.
constexpr const char* kBbsPassword = "pw14-8d7e-secret";

// A 52-line DOOR.SYS: the port, node 3, one minute left, the handle Jazz.
std::string DoorSys(const std::string& port) {
  std::string s;
  for (int line = 1; line <= 52; ++line) {
    const std::string value = line == 1    ? port
                              : line == 4  ? "3"
                              : line == 10 ? "Jane Doe"
                              : line == 14 ? kBbsPassword
                              : line == 19 ? "1"
                              : line == 36 ? "Jazz"
                                           : "0";
    s += value + "\r\n";
  }
  return s;
}

// DORINFO1.DEF as Mystic writes it on Linux: LF line ends; one minute left.
std::string DorInfo() {
  return "WARDEX TEST BBS\nSYS\nOP\nCOM1\n38400 BAUD,N,8,1\n0\nJane\nDoe\nTown\n1\n20\n1\n-1\n";
}

Options OptionsFor(const LineCase& c, const Config& config) {
  Options o{.args = c.args, .lineKind = c.kind, .linePort = 0, .isolateDev = false};
  o.config = config;
  o.headless = c.console == Console::None;
  o.consoleByName = c.console == Console::Named;
  o.hangUpOnAth = true;
  o.env["WARDEX_LOG"] = "stderr";
  if (c.dropType >= 0) o.files["DOOR32.SYS"] = Door32(c.dropType);
  if (!c.dropName.empty()) o.files[c.dropName] = c.dropText;
  if (c.comLine) {
    o.isolateDev = true;
    o.linePort = 2;
  }
  return o;
}

// No run of five bytes of the BBS password in the text.
::testing::AssertionResult NoBbsPassword(const std::string& what, const std::string& text) {
  const std::string secret = kBbsPassword;
  for (std::size_t i = 0; i + 5 <= secret.size(); ++i)
    if (text.find(secret.substr(i, 5)) != std::string::npos)
      return ::testing::AssertionFailure() << what << " holds '" << secret.substr(i, 5) << "'";
  return ::testing::AssertionSuccess();
}

// The caller's side of the calls: the password is typed in capitals that
// nothing the door sends after it contains, so a client that echoes for
// itself shows up.
constexpr const char* kTyped = "QZXY";

Config TestConfig() {
  Config config;
  config.password = "Qzxy";
  return config;
}

void Type(DoorRun& run, bool local, const std::string& bytes) {
  if (local)
    run.TypeConsole(bytes);
  else
    run.TypeCaller(bytes);
}

bool WaitText(DoorRun& run, bool local, const std::string& text, Millis timeout) {
  if (!local) return run.WaitCaller(text, timeout);
  return WaitConsoleScreen(
      run, [&](const TermModel& s) { return Shows(s, text); }, timeout);
}

// Runs one call to its end: its exit code, or -1 when it did not end. A
// turned-away call types its tries one by one; lastTryUs is when the last
// went.
int Call(DoorRun& run, const LineCase& c, Outcome outcome, std::int64_t* lastTryUs = nullptr) {
  const bool local = Local(c);
  const std::string& enter = c.enter;
  switch (outcome) {
    case Outcome::LetIn:
      Type(run, local, kTyped + enter);
      if (!WaitText(run, local, "Welcome aboard.", Millis(4000))) return -1;
      // The rest of a two-byte Enter must not pass for the key the success
      // screen waits for.
      if (run.WaitExit(Millis(300))) return -2;
      Type(run, local, "x");
      return run.WaitExit(Millis(3000)).value_or(-1);
    case Outcome::TurnedAway: {
      Type(run, local, "one" + enter + "two" + enter);
      // The field is cleared once more after each wrong try.
      const std::string clear = FieldClear(TestConfig());
      for (int i = 0; i < 100 && Count(run.Caller().bytes, clear) < 3 && !local; ++i)
        std::this_thread::sleep_for(Millis(50));
      if (local) run.WaitQuiet(Millis(500), Millis(5000));
      if (lastTryUs) *lastTryUs = run.MicrosSinceStart();
      Type(run, local, "three" + enter);
      return run.WaitExit(Millis(20000)).value_or(-1);
    }
    case Outcome::CarrierLost:
      Type(run, local, "qz");
      run.WaitQuiet(Millis(100), Millis(1000));
      run.CloseCaller();
      return run.WaitExit(Millis(3000)).value_or(-1);
  }
  return -1;
}

// What a COM line carries for the same call: the reference stream.
std::string ComLineStream(Outcome outcome) {
  const Config config = TestConfig();
  DoorRun run({.config = config});
  if (!run.WaitCaller(FieldClear(config), kStart)) return "(the COM call did not start)";
  Call(run, LineCase{.name = "COM2", .kind = LineKind::ComPty, .args = {"2"}}, outcome);
  return run.Caller().bytes;
}

// The telnet client's display of the door's bytes without the client's own
// lines around them: its connection notes before, its farewell after.
std::string WithoutClientNotes(std::string shown) {
  const std::string escape = "Escape character is '^]'.\r\n";
  if (std::size_t at = shown.find(escape); at != std::string::npos)
    shown.erase(0, at + escape.size());
  if (std::size_t at = shown.find("Connection closed by foreign host."); at != std::string::npos)
    shown.erase(at);
  return shown;
}

using Param = std::tuple<LineCase, Outcome>;

class Line : public ::testing::TestWithParam<Param> {};

TEST_P(Line, CallEndsAsOnACOMLineWithTheSameBytes) {
  const auto& [c, outcome] = GetParam();
  const bool local = Local(c);
  if (c.kind == LineKind::TelnetClient && !HaveTelnetClient())
    GTEST_SKIP() << "no telnet client here (Debian's inetutils-telnet)";
  if (c.comLine) WARDEX_REQUIRE_ISOLATION();
  const Config config = TestConfig();
  DoorRun run(OptionsFor(c, config));
  const std::string probe = c.probed ? kProbe + ProbeErase(c) : "";
  if (c.probed) {
    ASSERT_TRUE(run.WaitCaller(kProbe, kStart)) << run.Stderr();
    EXPECT_EQ(run.Caller().bytes.substr(0, std::strlen(kProbe)), kProbe) << "the probe comes first";
    if (!c.answer.empty()) run.TypeCaller(c.answer);
    ASSERT_TRUE(run.WaitCaller(probe, Millis(2000))) << "the probe's marks are not blanked";
    const Stream s = run.Caller();
    const double waited = (s.microsAt[std::strlen(kProbe)] - s.microsAt[0]) / 1e6;
    EXPECT_LE(waited, c.answer.empty() ? 1.6 : 0.5) << "the door waited for the answer";
  }
  if (local)
    ASSERT_TRUE(WaitConsoleScreen(
        run, [](const TermModel& s) { return s.Text(10, 30, 32) == "PW?"; }, kStart))
        << run.Stderr();
  else
    ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
  if (c.console != Console::None) {
    EXPECT_TRUE(WaitConsoleScreen(
        run, [&](const TermModel& s) { return StatusBarShown(s, local, c.minutes); }, Millis(1000)))
        << StatusBarShown(RenderConsole(run.Console()), local, c.minutes).message()
        << run.Console().bytes.size() << run.Stderr();
  }

  const int want = outcome == Outcome::LetIn ? 0 : outcome == Outcome::TurnedAway ? 2 : 255;
  const std::size_t typedFrom = run.Caller().bytes.size();
  std::int64_t lastTryUs = 0;
  EXPECT_EQ(Call(run, c, outcome, &lastTryUs), want) << run.Stderr();
  EXPECT_NE(run.Stderr().find("wardex: start: line " + c.logged), std::string::npos)
      << run.Stderr();
  if (!c.callFields.empty()) {
    const std::string err = run.Stderr();
    for (const char* line : {"wardex: start: ", "wardex: end: "}) {
      const std::size_t at = err.find(line);
      ASSERT_NE(at, std::string::npos) << err;
      EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(c.callFields), std::string::npos)
          << err;
    }
    EXPECT_TRUE(NoBbsPassword("stderr (and the log)", err));
    EXPECT_TRUE(NoBbsPassword("stdout", run.Stdout()));
    EXPECT_TRUE(NoBbsPassword("the operator's terminal", run.Console().bytes));
    EXPECT_TRUE(NoBbsPassword("the caller's line", run.Caller().bytes));
  }
  if (local) {
    EXPECT_EQ(run.Caller().bytes, "") << "a local call has no line";
    return;
  }

  std::string caller = run.Caller().bytes;
  for (char ch : std::string(kTyped))
    EXPECT_EQ(caller.find(ch, typedFrom), std::string::npos)
        << "the caller's screen shows '" << ch << "'";
  if (c.kind == LineKind::TelnetClient) caller = WithoutClientNotes(caller);
  EXPECT_EQ(caller.find("TL="), std::string::npos) << "the operator's view reached the caller";
  EXPECT_EQ(caller.find("\xE2\x94"), std::string::npos) << "UTF-8 reached the caller";
  // Only a device or a drop file's serial line may have a modem; a socket
  // is shut, a pty on stdio let go, neither sent AT commands, and the call
  // ends soon after the last try.
  const bool modem =
      c.kind == LineKind::NamedPty || c.kind == LineKind::FdPty || c.kind == LineKind::ComPty;
  if (outcome == Outcome::TurnedAway) {
    EXPECT_EQ(caller.find("+++") != std::string::npos, modem);
    if (!modem) {
      EXPECT_LT((run.ExitMicros() - lastTryUs) / 1e6, 5.0) << "the last try to the end";
    }
  }
  if (c.probed) {
    ASSERT_EQ(caller.substr(0, probe.size()), probe);
    caller.erase(0, probe.size());
  }
  if (outcome != Outcome::LetIn) return;

  if (std::string why = DoorRun::IsolationUnavailable(); !why.empty())
    GTEST_SKIP() << "the COM line to compare with needs a private /dev: " << why;
  const std::string com = ComLineStream(outcome);
  EXPECT_EQ(caller, com) << "the caller's bytes differ from a COM line's";
}

const LineCase kCases[] = {
    {.name = "DevicePty",
     .kind = LineKind::NamedPty,
     .args = {"--device={line}", "2"},
     .logged = "COM2 /dev/pts/"},
    {.name = "StdioPty",
     .kind = LineKind::StdioPty,
     .args = {"--stdio", "--console={console}"},
     .console = Console::Named,
     .logged = "stdin (tty /dev/pts/"},
    {.name = "StdioSocket",
     .kind = LineKind::StdioSocket,
     .args = {"--stdio"},
     .console = Console::None,
     .logged = "stdin (unix socket)"},
    {.name = "FdSocket",
     .kind = LineKind::FdSocket,
     .args = {"--fd=3"},
     .logged = "fd 3 (unix socket)"},
    {.name = "Door32Local",
     .kind = LineKind::ComPty,
     .args = {"--dropfile=DOOR32.SYS"},
     .dropType = 0,
     .minutes = 1,
     .logged = "local (drop file); node 7"},
    {.name = "Door32Serial",
     .kind = LineKind::FdPty,
     .args = {"--dropfile=DOOR32.SYS"},
     .dropType = 1,
     .minutes = 1,
     .logged = "fd 3 (tty /dev/pts/"},
    // A BBS's telnet socket: its client sends CR NUL for Enter.
    {.name = "Door32Telnet",
     .kind = LineKind::FdSocket,
     .args = {"--dropfile=DOOR32.SYS"},
     .dropType = 2,
     .enter = std::string("\r\0", 2),
     .minutes = 1,
     .logged = "fd 3 (unix socket), telnet; node 7"},
    // Asked for its charset, the caller's terminal answers as a CP437
    // terminal does (the cursor moved two columns), or not at all.
    {.name = "AutoCp437Answer",
     .kind = LineKind::StdioSocket,
     .args = {"--stdio", "--charset=auto"},
     .console = Console::None,
     .logged = "stdin (unix socket); charset auto",
     .probed = true,
     .answer = "\x1b[1;1R\x1b[1;3R"},
    {.name = "AutoNoAnswer",
     .kind = LineKind::StdioSocket,
     .args = {"--stdio", "--charset=auto"},
     .console = Console::None,
     .logged = "stdin (unix socket); charset auto",
     .probed = true},
    // DOOR.SYS's COM port is the line.
    {.name = "DoorSysCom2",
     .kind = LineKind::ComPty,
     .args = {"--dropfile=DOOR.SYS"},
     .minutes = 1,
     .logged = "COM2 /dev/ttyS1; node 3; user Jazz",
     .dropName = "DOOR.SYS",
     .dropText = DoorSys("COM2:"),
     .callFields = "; node 3; user Jazz",
     .comLine = true},
    // MBSE writes COM1: with the caller on stdio: --stdio gives the line.
    {.name = "DoorSysStdio",
     .kind = LineKind::StdioSocket,
     .args = {"--stdio", "--console={console}", "--dropfile=DOOR.SYS"},
     .console = Console::Named,
     .minutes = 1,
     .logged = "stdin (unix socket); node 3; user Jazz",
     .dropName = "DOOR.SYS",
     .dropText = DoorSys("COM1:"),
     .callFields = "; node 3; user Jazz"},
    {.name = "DorInfoStdio",
     .kind = LineKind::StdioPty,
     .args = {"--stdio", "--console={console}", "--dropfile=dorinfo1.def"},
     .console = Console::Named,
     .minutes = 1,
     .logged = "stdin (tty /dev/pts/",
     .dropName = "dorinfo1.def",
     .dropText = DorInfo(),
     .callFields = "; node 1; user Jane Doe"},
    // --fd gives the line: the file's handle (9, not open) and its comm
    // type (telnet) are not used.
    {.name = "Door32FdOverridesHandle",
     .kind = LineKind::FdSocket,
     .args = {"--fd=3", "--dropfile=DOOR32.SYS"},
     .minutes = 1,
     .logged = "fd 3 (unix socket); node 7; user Alice",
     .dropName = "DOOR32.SYS",
     .dropText = Door32(2, 9),
     .callFields = "; node 7; user Alice"},
    // The door's peer on a TCP line is logged.
    {.name = "TelnetClient",
     .kind = LineKind::TelnetClient,
     .args = {"--stdio", "--telnet"},
     .console = Console::None,
     .logged = "stdin (tcp socket), telnet; peer 127.0.0.1:"},
};

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const LineCase& c : kCases)
    for (Outcome o : {Outcome::LetIn, Outcome::TurnedAway, Outcome::CarrierLost})
      if (!(Local(c) && o == Outcome::CarrierLost)) params.emplace_back(c, o);
  return params;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Line, ::testing::ValuesIn(Params()), [](const auto& info) {
  const LineCase& c = std::get<0>(info.param);
  const Outcome outcome = std::get<1>(info.param);
  const char* what = outcome == Outcome::LetIn        ? "LetIn"
                     : outcome == Outcome::TurnedAway ? "TurnedAway"
                                                      : "CarrierLost";
  return std::string(c.name) + what;
});

// What the command line answers before any call: help and version on
// stdout with 0, a bad option in one line on stderr with 1 and the hint to
// --help, at once and with no screen drawn, on a terminal or headless.
TEST(CommandLine, HelpVersionAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;          // how stdout begins
    std::string err;          // what stderr holds
    bool onTerminal = false;  // the operator's terminal a pty, not headless
  };
  const std::string hint = "Try 'wardex --help' for more information.\n";
  const Case cases[] = {
      {{"--help"}, 0, "Usage: wardex [OPTION]... [PORT] [-- COMMAND [ARG]...]\n", ""},
      {{"-h"}, 0, "Usage: wardex [OPTION]... [PORT] [-- COMMAND [ARG]...]\n", ""},
      {{"--version"}, 0, "wardex ", ""},
      {{"-V"}, 0, "wardex ", ""},
      {{"--bogus", "2"}, 1, "", "wardex: unknown option --bogus\n" + hint},
      {{"--stdio", "--fd=3"},
       1,
       "",
       "wardex: only one of --device, --stdio and --fd may be given\n" + hint},
      {{"--helpx"}, 1, "", "wardex: unknown option --helpx\n" + hint, true},
      {{"2", "--device"}, 1, "", "wardex: option --device needs a value\n" + hint, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    DoorRun run({.args = c.args, .linePort = 0, .isolateDev = false, .headless = !c.onTerminal});
    EXPECT_EQ(run.WaitExit(Millis(5000)), c.code);
    EXPECT_LT(run.ExitMicros(), 1'000'000) << "answered at once, not after an error screen";
    EXPECT_EQ(run.Stderr(), c.err);
    if (c.onTerminal) {
      EXPECT_EQ(run.Console().bytes, "") << "no screen on the terminal";
    } else {
      EXPECT_EQ(run.Stdout().substr(0, c.out.size()), c.out);
    }
  }
}

}  // namespace
}  // namespace e2e
