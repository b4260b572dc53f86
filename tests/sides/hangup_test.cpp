// Hanging up: the DTR pulse, the "+++" / "ATH0" attempts, and the local clear.
#include "sides/hangup.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

using sim::Fn;

TEST(HangUpTest, ThreeOutcomesWithTheirTimesAndBytes) {
  const std::string attempt = "+++ATH0\n\r";
  struct Case {
    const char* name;
    bool dropOnDtr;
    int dropAfterAth;
    double seconds;
    std::string bytes;
    bool cleared;
  };
  const Case cases[] = {
      {"DTR pulse drops the carrier", true, -1, 1.0, "", true},
      {"first attempt drops it", false, 1, 7.0, attempt, true},
      {"second attempt drops it", false, 2, 13.0, attempt + attempt, true},
      {"carrier never drops", false, -1, 19.0, attempt + attempt + attempt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    screen::ConsoleInit();
    screen::ConsoleWrite("still here");
    sim::pc.dropCarrierOnDtrLow = c.dropOnDtr;
    sim::pc.dropCarrierAfterAth = c.dropAfterAth;

    sides::HangUp(2);

    EXPECT_DOUBLE_EQ(sim::Seconds(sim::pc.now), c.seconds);
    EXPECT_EQ(sim::SentBytes(), c.bytes);
    EXPECT_EQ(sim::RowText(1, 1, 10), c.cleared ? std::string(10, ' ') : "still here");
    // DTR down at 0 s, up again 1 s later, whatever the carrier did.
    const auto dtr = sim::CallsOf(Fn::SetDtr);
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_EQ(dtr[0].byte, 0);
    EXPECT_EQ(dtr[0].us, 0u);
    EXPECT_EQ(dtr[1].byte, 1);
    EXPECT_EQ(dtr[1].us, 1000000u);
    EXPECT_TRUE(sim::pc.dtr);
    for (const sim::Call& call : sim::pc.calls) {
      EXPECT_TRUE(call.fn == Fn::SetDtr || call.fn == Fn::Carrier || call.fn == Fn::Transmit ||
                  call.fn == Fn::OutputBusy)
          << sim::FnName(call.fn);
      EXPECT_EQ(call.port, 2);
    }
  }
}

// What the caller is still to see goes out before DTR drops the line; it is
// never purged.
TEST(HangUpTest, PendingOutputDrainsBeforeTheDtrPulse) {
  sim::Reset();
  sim::pc.outputBusy = true;
  sim::pc.outputDrainsAt = 700000;
  sim::pc.dropCarrierOnDtrLow = true;
  sides::HangUp(1);
  const auto dtr = sim::CallsOf(Fn::SetDtr);
  ASSERT_EQ(dtr.size(), 2u);
  EXPECT_GE(dtr[0].us, 700000u);
  EXPECT_LT(dtr[0].us, 710000u);
  EXPECT_TRUE(sim::CallsOf(Fn::PurgeOutput).empty());
  EXPECT_NEAR(sim::Seconds(sim::pc.now), 1.7, 0.01);
}

// A transmit side held off for good (a wedged modem's flow control) is
// waited for while its bytes move, and purged once nothing has moved for
// 3 s, however much it holds; the DTR pulse follows. A slow line whose bytes
// do move is waited for to the end.
TEST(HangUpTest, ATransmitSideIsWaitedForWhileItsBytesMove) {
  struct Case {
    std::size_t pending;
    std::uint32_t bitsPerSecond;
    std::uint64_t bytesPerSecond;  // how fast the count falls; 0: it never does
    double dtrAt;                  // seconds
    bool purged;
  };
  const Case cases[] = {
      {0, 2400, 0, 3.0, true},  // busy with nothing counted: nothing seen to move
      {2400, 2400, 0, 3.0, true},
      {2700000, 115200, 0, 3.0, true},  // a socket's queue that a caller never reads
      {2400, 2400, 240, 10.0, false},   // 2400 bytes at 2400 bps: ten seconds
      {600, 2400, 60, 10.0, false},     // a reader of 60 bytes a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pending << " at " << c.bytesPerSecond);
    sim::Reset();
    sim::pc.outputBusy = true;  // never drains while the carrier holds
    sim::pc.pendingBytes = c.pending;
    sim::pc.pendingBytesPerSecond = c.bytesPerSecond;
    sim::pc.bitsPerSecond = c.bitsPerSecond;
    sim::pc.dropCarrierOnDtrLow = true;
    sides::HangUp(1);
    const auto purges = sim::CallsOf(Fn::PurgeOutput);
    const auto dtr = sim::CallsOf(Fn::SetDtr);
    ASSERT_EQ(purges.size(), c.purged ? 1u : 0u);
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_NEAR(sim::Seconds(dtr[0].us), c.dtrAt, 0.51);
    EXPECT_GE(sim::Seconds(dtr[0].us), c.dtrAt - 0.01);
    if (c.purged) {
      EXPECT_LE(purges[0].us, dtr[0].us);
    }
    // The looks: a few a second at most once the queue is long, never one
    // every 5 ms for a reader that takes a byte now and then.
    const double looks = static_cast<double>(sim::CallsOf(Fn::OutputBusy).size());
    if (c.pending >= 600) {
      EXPECT_LT(looks / c.dtrAt, 25.0);
    }
  }
}

TEST(HangUpTest, AttemptBytesAreSpacedByThreeSeconds) {
  sim::Reset();
  sim::pc.dropCarrierAfterAth = 1;
  sides::HangUp(0);
  ASSERT_EQ(sim::pc.sent.size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim::pc.sent[i].us, 1000000u) << i;  // "+++"
  for (int i = 3; i < 9; ++i) EXPECT_EQ(sim::pc.sent[i].us, 4000000u) << i;  // ATH0 LF CR
}

}  // namespace
