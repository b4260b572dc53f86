// The caller's minutes are the call's: a caller who keeps every wait short
// (a key now and then that draws nothing, a drop file's last minute) is
// still let go when the minutes are used up, within a minute step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

// A DOOR32.SYS for a serial caller on descriptor 5 with these minutes left.
std::string Door32(int minutes) {
  return "1\r\n5\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n" + std::to_string(minutes) +
         "\r\n1\r\n1\r\n";
}

TEST(CallMinutesTest, KeysNowAndThenDoNotRenewTheBudget) {
  struct Case {
    const char* name;
    int timeLimit;
    int dropMinutes;        // -1: no drop file
    std::uint64_t everyMs;  // one byte this often after a full field
    double endsBy;          // seconds: the minutes, a step, the DTR pulse
  };
  const Case cases[] = {
      {"an unechoed byte every 40 s", 1, -1, 40000, 70},
      {"every 50 s, two minutes", 2, -1, 50000, 130},
      {"a drop file's last minute", 10, 1, 40000, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    sim::ScratchDir dir;
    sim::WriteSmallConfig(dir, c.timeLimit);
    std::vector<std::string> args{"2"};
    if (c.dropMinutes >= 0) {
      dir.Write("DOOR32.SYS", Door32(c.dropMinutes));
      args = {"--dropfile=DOOR32.SYS"};
    }
    sim::pc.dropCarrierOnDtrLow = true;
    // The field filled at once, then bytes that draw nothing: each ends a
    // wait long before the inactivity limit.
    sim::CallerTypes("abcdefghij", 3000);
    for (std::uint64_t at = 3000 + c.everyMs; at < 3600000; at += c.everyMs)
      sim::CallerTypes("x", at);
    EXPECT_EQ(sim::Run(args), run::ExitTimeLimit);
    EXPECT_LT(sim::Seconds(sim::pc.now), c.endsBy);
    EXPECT_NE(sim::WithoutCodes(sim::SentBytes()).find("Sorry, daily timelimit exceeded"),
              std::string::npos);
  }
}

// The minutes run from the dialogue's start: whole minutes that pass before
// the first key wait (an intro read slowly, the machine held) are taken off
// the budget that wait starts with, so the call cannot get them twice.
TEST(CallMinutesTest, MinutesBeforeTheFirstWaitAreTheCallsToo) {
  sim::Reset();
  sim::ScratchDir dir;
  sim::WriteSmallConfig(dir, 3);
  sim::pc.dropCarrierOnDtrLow = true;
  sim::MachineStalls(10, 130000);  // during the prompt's fade, before the first wait
  EXPECT_EQ(sim::Run({"2"}), run::ExitTimeLimit);
  // 130 s, then the one minute left and the DTR pulse: not three fresh
  // minutes, which would end at the inactivity limit instead.
  EXPECT_LT(sim::Seconds(sim::pc.now), 195);
  EXPECT_GT(sim::Seconds(sim::pc.now), 185);
}

}  // namespace
