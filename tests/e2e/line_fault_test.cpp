// A line that will not serve: one the door may not open, and one that
// takes no more output while its carrier holds. Neither may hold the door:
// the first falls back to local mode and says why on stderr, the second is
// waited for while its bytes move, then purged and dropped.
#include <gtest/gtest.h>

#include "check.h"

namespace e2e {
namespace {

constexpr Millis kStart{4000};

// A failure screen more than the connection's buffers hold, not so much
// more that the door's own buffer could not take the rest: the send does
// not block, the drain before the hang-up never ends by itself.
std::string BigFailureScreen() {
  std::string s = kFailureScreen;
  while (s.size() < 4000) s += "\x1b[0;31m" + std::string(70, '#') + "\r\n";
  return s + "END OF SCREEN";
}

struct FaultCase {
  const char* name;
  Options options;
  bool local;         // the call falls back to local mode: typed at the console
  int code;           // how it ends
  double minSeconds;  // from the last Enter to the end
  double maxSeconds;
  // stderr: empty, or one line that begins and ends so
  std::string stderrStart, stderrEnd;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class LineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFault, DoorIsNotHeldByTheLine) {
  const FaultCase& c = GetParam();
  if (c.options.isolateDev) WARDEX_REQUIRE_ISOLATION();
  const Config config = *c.options.config;
  DoorRun run(c.options);
  std::int64_t lastEnter = 0;
  if (c.local) {
    ASSERT_TRUE(WaitConsoleScreen(
        run, [](const TermModel& s) { return s.Text(10, 30, 32) == "PW?"; }, kStart))
        << run.Stderr();
    run.TypeConsole("sesame\r");
    lastEnter = run.MicrosSinceStart();
    ASSERT_TRUE(WaitConsoleScreen(
        run, [](const TermModel& s) { return Shows(s, "Welcome aboard."); }, Millis(4000)));
    run.TypeConsole(" ");
  } else {
    ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
    run.TypeCaller("one\rtwo\r");
    run.WaitQuiet(Millis(200), Millis(3000));
    run.PauseCaller(true);  // from here on the caller reads nothing
    run.TypeCaller("three\r");
    lastEnter = run.MicrosSinceStart();
  }
  EXPECT_EQ(run.WaitExit(Millis(20000)), c.code) << run.Stderr();
  const double took = (run.ExitMicros() - lastEnter) / 1e6;
  EXPECT_GE(took, c.minSeconds);
  EXPECT_LE(took, c.maxSeconds);
  const std::string err = run.Stderr();
  if (c.stderrStart.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(Count(err, "\n"), 1) << err;
    EXPECT_TRUE(err.starts_with(c.stderrStart)) << err;
    EXPECT_TRUE(err.ends_with(c.stderrEnd)) << err;
  }
}

Options Denied(LineKind kind, std::vector<std::string> args, bool isolate) {
  return {.args = std::move(args),
          .lineKind = kind,
          .linePort = 2,
          .isolateDev = isolate,
          .lineDenied = true};
}

Options Unread() {
  Options o{.args = {"--fd=3"},
            .lineKind = LineKind::FdSocket,
            .linePort = 0,
            .isolateDev = false,
            .tcpLineBuffers = 2048};
  o.files["FAIL.ANS"] = BigFailureScreen();
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineFault,
    ::testing::Values(
        // The port's device may not be opened: local mode, and why.
        FaultCase{"Com2Denied", Denied(LineKind::ComPty, {"2"}, true), true, 0, 0, 4,
                  "wardex: /dev/ttyS1: Permission denied; running in local mode\n", "\n"},
        FaultCase{"DeviceDenied", Denied(LineKind::NamedPty, {"--device={line}", "2"}, false), true,
                  0, 0, 4, "wardex: /dev/pts/", ": Permission denied; running in local mode\n"},
        // The caller takes nothing more: after the try's 1 s, the failure
        // message and its 1.5 s, the screen, the drain before the hang-up
        // waits while bytes move and gives up once none has moved for 3 s,
        // then the line is purged and shut; 1.5 s after the hang-up the
        // door ends.
        FaultCase{"OutputNeverDrains", Unread(), false, 2, 7.0, 12.0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
