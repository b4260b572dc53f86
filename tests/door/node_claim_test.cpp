// The node of a door started for each connection (--nodes=N): the lowest
// free one, the call's node in the log; every one taken, the caller told
// in one line and let go; a drop file's node wins; a lock that cannot be
// made at all is the set-up's fault.
#include "door/node_claim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/call_info.h"
#include "door/call_log.h"
#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;
using Outcome = door::NodeLockResult::Outcome;

class NodeClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
      fs::copy_file(examples / name, dir.Path() / name);
    // DOOR32.SYS: a local call (comm type 0) on node 7.
    dir.Write("DOOR32.SYS",
              "0\r\n0\r\n38400\r\nBBS\r\n1\r\nJane\r\njane\r\n20\r\n42\r\n1\r\n7\r\n");
  }
  void TearDown() override { door::InstallNodeLocker(nullptr); }

  // A locker over a set of nodes other doors hold; the nodes asked for, in
  // order, are kept.
  void Others(std::set<int> busy, int faultAt = 0) {
    door::InstallNodeLocker([this, busy, faultAt](int node) {
      asked.push_back(node);
      if (node == faultAt) return door::NodeLockResult{Outcome::Fault, "/run/wardex: denied"};
      return door::NodeLockResult{busy.count(node) ? Outcome::Busy : Outcome::Taken, ""};
    });
  }

  sim::ScratchDir dir;
  std::vector<int> asked;
};

TEST_F(NodeClaimTest, TheLowestFreeNodeIsTheCallsNode) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<int> busy;
    int node;                // the call's node; -1 none
    std::vector<int> asked;  // the locks tried, in order
    int code = run::ExitTimeLimit;
  };
  const Case cases[] = {
      {"all free", {"2", "--nodes=3"}, {}, 1, {1}},
      {"the lowest free", {"2", "--nodes=3"}, {1, 2}, 3, {1, 2, 3}},
      {"a gap below a taken one", {"2", "--nodes=3"}, {1, 3}, 2, {1, 2}},
      {"no --nodes: no node, no lock", {"2"}, {}, -1, {}},
      // The drop file's call is a local one: no caller, the sysop idle.
      {"a drop file's node wins",
       {"--nodes=3", "--dropfile=DOOR32.SYS"},
       {},
       7,
       {},
       run::ExitInactivity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Reset();
    asked.clear();
    Others(c.busy);
    sim::CarrierDrops(1000);  // the call itself does not matter here
    EXPECT_EQ(sim::Run(c.args), c.code);
    EXPECT_EQ(door::CallInfo.Node, c.node);
    EXPECT_EQ(asked, c.asked);
    const std::vector<std::string> lines = door::TakeLoggedLines();
    ASSERT_FALSE(lines.empty());
    const std::string field = "; node " + std::to_string(c.node) + ";";
    EXPECT_EQ(lines.front().find(field) != std::string::npos, c.node >= 0) << lines.front();
  }
}

// Every node taken: one line to the caller, then the line is dropped, and
// the log's end line says why; a call that ended (255), not a fault.
TEST_F(NodeClaimTest, EveryNodeBusyTellsTheCallerInOneLine) {
  sim::Reset();
  Others({1, 2});
  EXPECT_EQ(sim::Run({"2", "--nodes=2"}), run::ExitTimeLimit);
  EXPECT_EQ(sim::SentBytes(), door::NodesBusyText);
  EXPECT_EQ(door::CallInfo.Node, -1);
  EXPECT_FALSE(sim::CallsOf(sim::Fn::SetDtr).empty()) << "the line was not dropped";
  const std::vector<std::string> lines = door::TakeLoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("end: every node busy: the caller told and let go; line COM2 ", 0), 0u)
      << lines[1];
}

// A lock that cannot be made is the set-up's fault: the error screen, 1,
// and the reason on stderr; no node after it is tried.
TEST_F(NodeClaimTest, ALockThatCannotBeMadeIsASetUpError) {
  sim::Reset();
  Others({1}, 2);
  EXPECT_EQ(sim::Run({"2", "--nodes=3"}), run::ExitError);
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  const std::vector<std::string> lines = door::TakeLoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("start-up error: Cannot take a node: /run/wardex: denied"),
            std::string::npos)
      << lines[1];
}

}  // namespace
