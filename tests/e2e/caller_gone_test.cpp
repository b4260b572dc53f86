// A caller who has gone is gone: the end of a socket caller's input (a FIN
// behind megabytes of a flood the kernels still hold, a closed socket) or
// a hang-up in the middle of the charset probe ends the call as a lost
// carrier within a second, against the built door. Each row prints how
// long the door took.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>

#include "check.h"
#include "door_run.h"

namespace e2e {
namespace {

constexpr Millis kStart{4000};

struct GoneCase {
  std::string name;
  Options options;
  bool flood;          // a flood of keys first, the connection's buffers filled
  std::string before;  // what the caller has been sent when it hangs up
};

void PrintTo(const GoneCase& c, std::ostream* os) {
  *os << c.name;
}

Options Socket(std::vector<std::string> args, int tcpBuffers) {
  Options o{.args = std::move(args),
            .lineKind = LineKind::FdSocket,
            .linePort = 0,
            .isolateDev = false,
            .tcpLineBuffers = tcpBuffers};
  o.env["WARDEX_LOG"] = "stderr";
  return o;
}

Options Pty(std::vector<std::string> args) {
  Options o{.args = std::move(args)};
  o.env["WARDEX_LOG"] = "stderr";
  return o;
}

const std::string kProbe = "\x1b[6n";

std::vector<GoneCase> Cases() {
  const std::string field = FieldClear(Config{});
  return {
      {"FloodThenFinOnTcp", Socket({"--fd=3"}, 262144), true, field},
      {"FloodThenFinOverTelnet", Socket({"--fd=3", "--telnet"}, 262144), true, field},
      {"FloodThenCloseOnAUnixSocket", Socket({"--fd=3"}, 0), true, field},
      {"FinDuringTheProbe", Socket({"--fd=3", "--charset=auto"}, 262144), false, kProbe},
      {"CloseDuringTheProbeOnAUnixSocket", Socket({"--fd=3", "--charset=auto"}, 0), false, kProbe},
      {"HangUpDuringTheProbeOnAPty", Pty({"2", "--charset=auto"}), false, kProbe},
  };
}

class CallerGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(CallerGone, EndsTheCallWithinASecondAsACarrierLoss) {
  const GoneCase& c = GetParam();
  if (c.options.isolateDev) WARDEX_REQUIRE_ISOLATION();
  DoorRun run(c.options);
  ASSERT_TRUE(run.WaitCaller(c.before, kStart)) << run.Stderr();
  std::uint64_t flooded = 0;
  if (c.flood) {
    run.FloodCaller("x", 50e6);
    std::this_thread::sleep_for(Millis(1500));
    flooded = run.StopFlood();
  }
  const std::int64_t at = run.MicrosSinceStart();
  run.CloseCaller();
  ASSERT_EQ(run.WaitExit(Millis(10000)), 255) << run.Stderr();
  const double took = static_cast<double>(run.ExitMicros() - at) / 1e6;
  EXPECT_LT(took, 1.0);
  const std::string err = run.Stderr();
  // During the probe the end line says the caller went before the dialogue.
  EXPECT_EQ(Count(err, "wardex: end: carrier lost"), 1) << err;
  EXPECT_EQ(Count(err, "tries 0;"), 1) << "no key of the flood made a try: " << err;
  std::cout << "[ figures ] " << c.name << ": ended " << took * 1000 << " ms after the hang-up";
  if (c.flood) std::cout << ", the flood's bytes taken " << flooded;
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Callers, CallerGone, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
