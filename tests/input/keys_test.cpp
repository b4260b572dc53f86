// Timed key input: the three ends of a wait, the minute steps, and keys from both sides.
#include "input/keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/status_bar.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "timing/ticks.h"

namespace {

using sim::Fn;

const std::string TimeLimitBytes =
    "\x1b[0;1;31mSorry, daily timelimit exceeded -- call back tomorrow!\r\n";
const std::string InactivityBytes = "\n\rInactivity timeout! See you later dude..";

// The door as the dialogue finds it: a caller on line (port 1), window 1-24,
// the status bar drawn.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::pc.dropCarrierOnDtrLow = true;  // a hang-up takes its 1 s and sends nothing
    screen::ConsoleInit();
    timing::InstallTickHook();
    screen::ConsoleSetWindow(1, 1, 80, 24);
    door::DoorConfig.TimeLimit = 99;
    door::DrawStatusBar();
    screen::ConsoleWrite("on screen");
  }
  void Local() {
    line::LocalMode = true;
    sim::pc.carrier = false;
  }
  // Every text the time field of the status bar showed, in order.
  void WatchTimeField() {
    shownFields = {{sim::RowText(25, 68, 80), 0, sim::pc.now}};
    sim::pc.onShow = [this] {
      const std::string field = sim::RowText(25, 68, 80);
      if (shownFields.empty() || shownFields.back().text != field)
        shownFields.push_back({field, sim::pc.sent.size(), sim::pc.now});
    };
  }
  struct Shown {
    std::string text;
    std::size_t sentBefore;
    std::uint64_t us;
  };
  std::vector<Shown> shownFields;

  static void ExpectClearedWholeScreen() {
    EXPECT_EQ(sim::RowText(1), std::string(80, ' '));
    EXPECT_EQ(sim::RowText(25), std::string(80, ' '));
    const screen::ConsoleWindow w = screen::ConsoleGetWindow();
    EXPECT_EQ(w.y2, 25);
  }
};

TEST_F(KeysTest, WaitingKeyIsReturnedEvenWithNoBudget) {
  sim::CallerTypes("k");
  int key = -1;
  EXPECT_EQ(sim::EndCode([&] { key = input::GetKeyTimed(1, 0); }), sim::NoEnd);
  EXPECT_EQ(key, 'k');
  EXPECT_TRUE(sim::pc.sent.empty());
  EXPECT_EQ(sim::pc.now, 0u);  // no release either
}

TEST_F(KeysTest, NoBudgetEndsTheFirstPass) {
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 0); }), run::ExitTimeLimit);
  EXPECT_EQ(sim::SentBytes(), TimeLimitBytes);
  EXPECT_EQ(sim::CallsOf(Fn::SetDtr).size(), 2u);  // hung up
  EXPECT_EQ(sim::CallsOf(Fn::InputReady).size(), 1u);
  // One release, which does not sleep (nothing is worth waiting for), then
  // the DTR pulse.
  EXPECT_EQ(sim::pc.idleWaits, std::vector<std::uint64_t>{0});
  EXPECT_EQ(sim::pc.now, 1000000u);
  ExpectClearedWholeScreen();
  EXPECT_FALSE(timing::TickHookInstalled());
}

TEST_F(KeysTest, LastMinuteShowsZeroThenEnds) {
  WatchTimeField();
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 1); }), run::ExitTimeLimit);
  ASSERT_GE(shownFields.size(), 2u);
  const Shown& zero = shownFields[1];
  EXPECT_EQ(zero.text, "TL=0 min  " + std::string(3, ' '));
  EXPECT_EQ(zero.sentBefore, 0u);  // the refresh came before the text
  EXPECT_GE(zero.us, sim::TicksUs(1080));
  EXPECT_LT(zero.us, sim::TicksUs(1081));
  EXPECT_EQ(sim::SentBytes(), TimeLimitBytes);
  ExpectClearedWholeScreen();
}

TEST_F(KeysTest, NoKeyForTooLongEndsByBudgetOrInactivity) {
  struct Case {
    std::uint16_t budget;
    int code;
    std::string bytes;
    std::uint64_t fromTicks;
    std::string lastField;
  };
  const Case cases[] = {
      {6, run::ExitInactivity, InactivityBytes, 5418, "TL=1 min     "},
      {5, run::ExitTimeLimit, TimeLimitBytes, 5400, "TL=0 min     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    SetUp();
    WatchTimeField();
    EXPECT_EQ(sim::EndCode([&] { input::GetKeyTimed(1, c.budget); }), c.code);
    EXPECT_EQ(sim::SentBytes(), c.bytes);
    ASSERT_FALSE(sim::pc.sent.empty());
    EXPECT_GE(sim::pc.sent.front().us, sim::TicksUs(c.fromTicks));
    EXPECT_LT(sim::pc.sent.front().us, sim::TicksUs(c.fromTicks + 1));
    // Five minute steps; the field before the clear shows the last of them.
    ASSERT_GE(shownFields.size(), 3u);
    EXPECT_EQ(shownFields[shownFields.size() - 2].text, c.lastField);
    ExpectClearedWholeScreen();
  }
}

TEST_F(KeysTest, TheMinutesCountForTheWholeCall) {
  // Budget 3: the first wait starts the call's clock, later waits count on
  // from it, and time spent between waits counts too. Steps fall at 59.3,
  // 118.6 and 177.9 s whatever the keys do.
  struct Case {
    const char* name;
    std::uint64_t keyEveryMs;  // one wait per key
    std::uint64_t betweenMs;   // the door busy between two waits
    std::vector<std::string> fields;
    int code;
  };
  const std::vector<Case> cases = {
      {"waits of 70 s",
       70000,
       0,
       {"TL=2 min     ", "TL=1 min     ", "TL=0 min     "},
       run::ExitTimeLimit},
      {"keys every 50 s", 50000, 0, {"TL=2 min     ", "TL=1 min     "}, sim::NoEnd},
      {"keys every 30 s, 20 s between",
       30000,
       20000,
       {"TL=2 min     ", "TL=1 min     "},
       sim::NoEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WatchTimeField();
    const int code = sim::EndCode([&] {
      for (int wait = 0; wait < 3; ++wait) {
        sim::CallerTypes("x", c.keyEveryMs);
        input::GetKeyTimed(1, 3);
        screen::ConsoleDelay(static_cast<unsigned>(c.betweenMs));
      }
    });
    EXPECT_EQ(code, c.code);
    // The start-up field, the steps, and the clear of an end.
    ASSERT_EQ(shownFields.size(), c.fields.size() + (c.code == sim::NoEnd ? 1 : 2));
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(shownFields[i + 1].text, c.fields[i]) << i;
      // Each step on its tick from the call's start: the 20 s spent between
      // waits count, and a step found late keeps the time past it.
      EXPECT_GE(shownFields[i + 1].us, sim::TicksUs(1080 * (i + 1))) << i;
      EXPECT_LT(shownFields[i + 1].us, sim::TicksUs(1080 * (i + 1) + 1) + 20000000u) << i;
    }
  }
  // A step due at the start of a wait, found there after 20 s between two
  // waits, counts from its own tick: the next one comes a step after that.
  SetUp();
  WatchTimeField();
  sim::CallerTypes("x", 50000);
  input::GetKeyTimed(1, 3);
  screen::ConsoleDelay(20000);  // to 70 s, past the step at 59.3 s
  sim::CallerTypes("y", 60000);
  input::GetKeyTimed(1, 3);
  ASSERT_EQ(shownFields.size(), 3u);
  EXPECT_EQ(shownFields[1].us, 70000000u);
  EXPECT_GE(shownFields[2].us, sim::TicksUs(2160));
  EXPECT_LT(shownFields[2].us, sim::TicksUs(2161));
}

// Keys that keep coming, none of them drawn (a full field, a flood): every
// wait returns at once, yet the call still ends on its minutes, a break or
// a lost carrier.
TEST_F(KeysTest, KeysThatKeepComingDoNotHoldTheCall) {
  const std::string flood(200000, 'x');
  struct Case {
    const char* name;
    std::uint16_t budget;
    std::function<void()> script;
    int code;
    double endsBy;  // seconds, the DTR pulse of a budget's hang-up included
  };
  const std::vector<Case> cases = {
      {"a budget of 1", 1, [] {}, run::ExitTimeLimit, 59.32 + 1 + 0.05},
      {"a budget of 0", 0, [] {}, run::ExitTimeLimit, 59.32 + 1 + 0.05},
      {"a break", 10, [] { sim::pc.breakAtUs = 3000000; }, run::ExitTimeLimit, 3.05},
      {"a carrier lost", 10, [] { sim::CarrierDrops(3000); }, run::ExitTimeLimit, 3.55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::CallerTypes(flood);
    c.script();
    int keys = 0;
    // The editor's way with a key: a short delay, then the next wait.
    const int code = sim::EndCode([&] {
      for (;;) {
        input::GetKeyTimed(1, c.budget);
        ++keys;
        screen::ConsoleDelay(20);
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_GT(keys, 100);
    EXPECT_LT(sim::Seconds(sim::pc.now), c.endsBy);
    EXPECT_GT(sim::Seconds(sim::pc.now), c.endsBy - 1.2);
  }
  // A break pending when a key waits ends the wait before the key is taken.
  SetUp();
  sim::CallerTypes("k");
  run::RequestBreak(15);
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 10); }), run::ExitTimeLimit);
  EXPECT_EQ(run::LastEndCause(), run::EndCause::Break);
  EXPECT_FALSE(sim::pc.callerBytes.empty());
}

TEST_F(KeysTest, RefreshFromTenToNineLeavesNoStrayLetter) {
  door::DoorConfig.TimeLimit = 10;
  door::DrawStatusBar();
  EXPECT_EQ(sim::RowText(25, 68, 77), "TL=10 min ");
  sim::KeyboardTypes("x", 61000);
  EXPECT_EQ(input::GetKeyTimed(1, 10), 'x');
  EXPECT_EQ(sim::RowText(25, 68, 77), "TL=9 min  ");
  EXPECT_EQ(screen::CellAttr(77, 25), 0x19);
  EXPECT_EQ(screen::ConsoleCursorX(), 10);  // the console did not move
  EXPECT_TRUE(sim::pc.sent.empty());
}

TEST_F(KeysTest, LostCarrierEndsWithoutTextOrHangUp) {
  sim::CarrierDrops(3000);
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 10); }), run::ExitTimeLimit);
  EXPECT_TRUE(sim::pc.sent.empty());
  EXPECT_TRUE(sim::CallsOf(Fn::SetDtr).empty());
  EXPECT_GE(sim::pc.now, 3000000u);
  EXPECT_LT(sim::pc.now, 3020000u);
  ExpectClearedWholeScreen();
}

TEST_F(KeysTest, LostCarrierWithAKeyWaitingGivesTheKeyFirst) {
  sim::pc.carrier = false;
  sim::KeyboardTypes("a");
  EXPECT_EQ(input::GetKeyTimed(1, 10), 'a');
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 10); }), run::ExitTimeLimit);
  EXPECT_TRUE(sim::pc.sent.empty());
}

TEST_F(KeysTest, CarrierStepComesBeforeTheBudgetStep) {
  sim::pc.carrier = false;
  EXPECT_EQ(sim::EndCode([] { input::GetKeyTimed(1, 0); }), run::ExitTimeLimit);
  EXPECT_TRUE(sim::pc.sent.empty());
}

TEST_F(KeysTest, LocalModeHasNoCarrierTestAndNoHangUp) {
  struct Case {
    std::uint16_t budget;
    int code;
    std::size_t carrierQueries;  // those of the text's senders alone
  };
  for (const Case& c : {Case{0, run::ExitTimeLimit, 2}, Case{6, run::ExitInactivity, 1}}) {
    SCOPED_TRACE(c.budget);
    SetUp();
    Local();
    EXPECT_EQ(sim::EndCode([&] { input::GetKeyTimed(1, c.budget); }), c.code);
    for (Fn fn : {Fn::SetDtr, Fn::InputReady, Fn::Transmit}) {
      EXPECT_TRUE(sim::CallsOf(fn).empty()) << sim::FnName(fn);
    }
    EXPECT_EQ(sim::CallsOf(Fn::Carrier).size(), c.carrierQueries);
    ExpectClearedWholeScreen();
  }
}

TEST_F(KeysTest, CallersByteIsTakenBeforeTheLocalKey) {
  sim::KeyboardTypes("L");
  sim::CallerTypes("R");
  EXPECT_EQ(input::GetKeyTimed(1, 10), 'R');
  EXPECT_EQ(input::GetKeyTimed(1, 10), 'L');
  // Bytes with a meaning elsewhere come through as they are.
  sim::CallerTypes(std::string("\b\x7f\r"));
  for (int b : {8, 127, 13}) EXPECT_EQ(input::GetKeyTimed(1, 10), b);
}

TEST_F(KeysTest, ExtendedKeysFromBothSidesBecomeOneZero) {
  struct Case {
    const char* name;
    std::string local, caller;
    std::vector<int> keys;  // what GetKey gives, in turn
  };
  const std::vector<Case> cases = {
      {"local F1", std::string("\0;", 2) + "z", "", {0, 'z'}},
      {"caller 0 then A", "", std::string("\0Az", 3), {0, 'z'}},
      {"local Alt key with a high second byte", std::string("\0\x8b", 2) + "z", "", {0, 'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::KeyboardTypes(c.local);
    sim::CallerTypes(c.caller);
    for (int want : c.keys) EXPECT_EQ(input::GetKey(1, 10), want);
    EXPECT_TRUE(sim::pc.keys.empty());
    EXPECT_TRUE(sim::pc.callerBytes.empty());
  }
}

TEST_F(KeysTest, CallersByteCompletesALocalExtendedKey) {
  // The local 0 is taken; by the time its scan code is asked for, a byte
  // from the caller waits too, and the caller's byte is taken first.
  sim::KeyboardTypes(std::string("\0", 1));
  sim::KeyboardTypes(";", 10);
  sim::CallerTypes("R", 10);
  EXPECT_EQ(input::GetKey(1, 10), 0);
  EXPECT_TRUE(sim::pc.callerBytes.empty());
  EXPECT_EQ(input::GetKey(1, 10), ';');  // the scan code, now an ordinary key
}

}  // namespace
