// Output to both sides: the bytes each sender sends, its gate, and its local half.
#include "sides/output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "timing/ticks.h"

namespace {

using sim::Fn;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    screen::ConsoleInit();
  }
};

std::vector<Fn> Queries() {
  std::vector<Fn> fns;
  for (const sim::Call& c : sim::pc.calls)
    if (c.fn != Fn::Transmit) fns.push_back(c.fn);
  return fns;
}

TEST_F(OutputTest, EachSenderSendsItsCodeAndDoesItsLocalHalf) {
  struct Case {
    const char* name;
    std::function<void()> send;
    std::string bytes;
    std::function<void()> checkLocal;
  };
  const std::vector<Case> cases = {
      {"goto 5,12", [] { sides::SendGotoXY(0, 5, 12); }, "\x1b[12;5H",
       [] {
         EXPECT_EQ(screen::ConsoleCursorX(), 5);
         EXPECT_EQ(screen::ConsoleCursorY(), 12);
       }},
      {"goto 0,3 keeps the local cursor",
       [] {
         screen::ConsoleGotoXY(7, 7);
         sides::SendGotoXY(0, 0, 3);
       },
       "\x1b[3;0H",
       [] {
         EXPECT_EQ(screen::ConsoleCursorX(), 7);
         EXPECT_EQ(screen::ConsoleCursorY(), 7);
       }},
      {"foreground 9", [] { sides::SendForeground(0, 9); }, "\x1b[0;1;34m",
       [] { EXPECT_EQ(screen::ConsoleAttr, 0x09); }},
      {"foreground 16: black, blinking, nothing sent",
       [] {
         screen::ConsoleSetBackground(2);
         sides::SendForeground(0, 16);
       },
       "", [] { EXPECT_EQ(screen::ConsoleAttr, 0x80 | 0x20); }},
      {"background 1 then foreground 14",
       [] {
         sides::SendBackground(0, 1);
         sides::SendForeground(0, 14);
       },
       "\x1b[44m\x1b[0;1;33m", [] { EXPECT_EQ(screen::ConsoleAttr, 0x1E); }},
      {"background 9 sends nothing, keeps blue", [] { sides::SendBackground(0, 9); }, "",
       [] { EXPECT_EQ(screen::ConsoleAttr, 0x17); }},
      {"clear screen",
       [] {
         screen::ConsoleWrite("junk");
         sides::SendClearScreen(0);
       },
       "\x1b[2J",
       [] {
         EXPECT_EQ(sim::RowText(1, 1, 4), "    ");
         EXPECT_EQ(screen::ConsoleCursorX(), 1);
       }},
      {"text", [] { sides::SendText(0, "abc"); }, "abc",
       [] { EXPECT_EQ(sim::RowText(1, 1, 3), "abc"); }},
      {"line", [] { sides::SendLine(0, "hi"); }, "hi\r\n",
       [] {
         EXPECT_EQ(sim::RowText(1, 1, 2), "hi");
         EXPECT_EQ(screen::ConsoleCursorX(), 1);
         EXPECT_EQ(screen::ConsoleCursorY(), 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    screen::ConsoleInit();
    c.send();
    EXPECT_EQ(sim::SentBytes(), c.bytes);
    c.checkLocal();
  }
}

// The tables follow from the PC colour bits: the ANSI digit is the three
// colour bits reversed, and the bright colours add bold.
TEST_F(OutputTest, ColourCodesFollowTheBitReversal) {
  const auto ansiDigit = [](int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
  for (int c = 0; c < 16; ++c) {
    sim::Reset();
    sides::SendForeground(0, static_cast<std::uint8_t>(c));
    const std::string want = std::string("\x1b[0;") + (c >= 8 ? "1;" : "") + "3" +
                             std::to_string(ansiDigit(c & 7)) + "m";
    EXPECT_EQ(sim::SentBytes(), want) << "foreground " << c;
  }
  for (int c = 0; c < 8; ++c) {
    sim::Reset();
    sides::SendBackground(0, static_cast<std::uint8_t>(c));
    EXPECT_EQ(sim::SentBytes(), "\x1b[4" + std::to_string(ansiDigit(c)) + "m")
        << "background " << c;
  }
}

TEST_F(OutputTest, GatesAskPresenceAndCarrierInOrder) {
  struct Case {
    bool present, carrier;
    std::vector<Fn> textQueries;
    bool textSent, codeSent;
  };
  const std::vector<Case> cases = {
      {false, false, {Fn::Present}, false, false},
      {false, true, {Fn::Present}, false, true},
      {true, false, {Fn::Present, Fn::Carrier}, false, false},
      {true, true, {Fn::Present, Fn::Carrier, Fn::OutputBusy}, true, true},
  };
  const std::vector<std::function<void()>> codeSenders = {
      [] { sides::SendGotoXY(0, 2, 2); }, [] { sides::SendClearScreen(0); },
      [] { sides::SendForeground(0, 3); }, [] { sides::SendBackground(0, 3); }};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "present " << c.present << " carrier " << c.carrier);
    sim::Reset();
    screen::ConsoleInit();
    sim::pc.fossilPresent = c.present;
    sim::pc.carrier = c.carrier;
    line::LocalMode = true;  // read by none of the senders
    sides::SendText(0, "x");
    EXPECT_EQ(Queries(), c.textQueries);
    EXPECT_EQ(sim::SentBytes(), c.textSent ? "x" : "");
    EXPECT_EQ(screen::CellChar(1, 1), 'x');  // the local half in every case
    for (std::size_t i = 0; i < codeSenders.size(); ++i) {
      sim::pc.calls.clear();
      sim::pc.sent.clear();
      codeSenders[i]();
      EXPECT_EQ(Queries(), std::vector<Fn>{Fn::Carrier}) << "code sender " << i;
      EXPECT_EQ(!sim::pc.sent.empty(), c.codeSent) << "code sender " << i;
    }
  }
  // The port is handed on unchanged.
  sim::Reset();
  sides::SendText(3, "y");
  for (const sim::Call& call : sim::pc.calls) {
    if (call.fn != Fn::Present) {
      EXPECT_EQ(call.port, 3) << sim::FnName(call.fn);
    }
  }
  sim::pc.calls.clear();
  sides::SendGotoXY(2, 1, 1);
  for (const sim::Call& call : sim::pc.calls) EXPECT_EQ(call.port, 2) << sim::FnName(call.fn);
}

TEST_F(OutputTest, BusyTransmitSideDrainsBeforeTheFirstByteAndNothingIsDiscarded) {
  sim::pc.outputBusy = true;
  sim::pc.outputDrainsAt = 300000;
  sides::SendText(1, "ab");
  EXPECT_TRUE(sim::CallsOf(Fn::PurgeOutput).empty());
  const auto sent = sim::CallsOf(Fn::Transmit);
  ASSERT_EQ(sent.size(), 1u);  // the text in one call
  EXPECT_GE(sent[0].us, 300000u);
  EXPECT_LT(sent[0].us, 300000u + 10000u);  // within two of the drain's looks
  EXPECT_EQ(sim::SentBytes(), "ab");

  sim::pc.calls.clear();  // now idle: one query, no wait
  sides::SendText(1, "c");
  EXPECT_EQ(sim::CallsOf(Fn::OutputBusy).size(), 1u);
  EXPECT_EQ(sim::CallsOf(Fn::Transmit).front().us, sim::pc.now);
}

TEST_F(OutputTest, WaitForABusyTransmitSideEndsWhenTheCarrierDrops) {
  sim::pc.outputBusy = true;  // never drains
  sim::CarrierDrops(2000);
  sides::SendText(0, "x");
  EXPECT_TRUE(sim::CallsOf(Fn::PurgeOutput).empty());
  EXPECT_NEAR(sim::Seconds(sim::pc.now), 2.0, 0.02);
  EXPECT_EQ(screen::CellChar(1, 1), 'x');  // the local half all the same
}

// A text waits for a busy transmit side while its bytes move, however many
// it holds, looking a few times a second at a long queue; the end of the
// caller's minutes ends the wait and the call, the line dropped without
// the text; a side on which nothing moves is purged after 5 minutes.
TEST_F(OutputTest, ABusyLineIsWaitedForWhileItsBytesMove) {
  struct Case {
    const char* name;
    std::size_t pending;
    std::uint64_t bytesPerSecond;
    double deadline;  // seconds; 0: none
    int code;
    double endsAt;  // the text sent, or the call ended (after the DTR pulse)
    bool purged;
  };
  const Case cases[] = {
      {"a slow line, its count falling", 24000, 240, 0, sim::NoEnd, 100, false},
      // The minutes' end, 3 s more for what is busy, the DTR pulse.
      {"a reader of a byte a second", 2700000, 1, 60, run::ExitTimeLimit, 64, true},
      {"nothing moves", 2700000, 0, 0, sim::NoEnd, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::pc.outputBusy = true;
    sim::pc.pendingBytes = c.pending;
    sim::pc.pendingBytesPerSecond = c.bytesPerSecond;
    if (c.deadline > 0) timing::SetCallDeadline(static_cast<std::uint64_t>(c.deadline * 1e6));
    EXPECT_EQ(sim::EndCode([] { sides::SendText(1, "x"); }), c.code);
    EXPECT_NEAR(sim::Seconds(sim::pc.now), c.endsAt, 0.51);
    EXPECT_EQ(sim::CallsOf(Fn::PurgeOutput).size(), c.purged ? 1u : 0u);
    EXPECT_EQ(sim::SentBytes(), c.code == sim::NoEnd ? "x" : "");
    if (c.code != sim::NoEnd) {
      EXPECT_EQ(run::LastEndCause(), run::EndCause::TimeLimit);
      EXPECT_EQ(sim::CallsOf(Fn::SetDtr).size(), 2u);  // dropped without modem commands
    }
    const double looks = static_cast<double>(sim::CallsOf(Fn::OutputBusy).size());
    EXPECT_LT(looks / sim::Seconds(sim::pc.now), 25.0);
  }
}

// The first look comes soon whatever the count says: a socket counts the
// memory its last code takes (768 bytes for 17), gone a moment later, and
// a fade sends a text after every code.
TEST_F(OutputTest, TheFirstLookAtABusySideComesSoon) {
  sim::pc.outputBusy = true;
  sim::pc.pendingBytes = 768;
  sim::pc.bitsPerSecond = 115200;
  sim::pc.outputDrainsAt = 1000;
  sides::SendText(1, "x");
  ASSERT_EQ(sim::pc.sent.size(), 1u);
  EXPECT_LE(sim::pc.sent[0].us, 5000u);
  // So too once the minutes are over: the time-limit text goes out.
  sim::pc.outputBusy = true;
  sim::pc.outputDrainsAt = sim::pc.now + 1000;
  timing::SetCallDeadline(1);
  EXPECT_EQ(sim::EndCode([] { sides::SendText(1, "y"); }), sim::NoEnd);
  EXPECT_EQ(sim::SentBytes(), "xy");
}

TEST_F(OutputTest, EmptyTextStillQueriesAndWaitsButShowsNothing) {
  sim::pc.outputBusy = true;
  sim::pc.outputDrainsAt = 50000;
  const int shows = sim::pc.shows;
  sides::SendText(0, "");
  const std::vector<Fn> q = Queries();
  ASSERT_GE(q.size(), 3u);
  EXPECT_EQ((std::vector<Fn>(q.begin(), q.begin() + 3)),
            (std::vector<Fn>{Fn::Present, Fn::Carrier, Fn::OutputBusy}));
  EXPECT_GE(sim::pc.now, 50000u);
  EXPECT_TRUE(sim::pc.sent.empty());
  EXPECT_EQ(sim::pc.shows, shows);
  EXPECT_EQ(screen::ConsoleCursorX(), 1);
}

TEST_F(OutputTest, SendLineCutsTheLineEndAt255Bytes) {
  struct Case {
    std::size_t length;
    std::string end;
  };
  for (const Case& c : {Case{253, "\r\n"}, Case{254, "\r"}, Case{255, ""}}) {
    sim::Reset();
    const std::string body(c.length, 'a');
    sides::SendLine(0, body);
    EXPECT_EQ(sim::TransmitCalls(), std::vector<std::string>{body + c.end}) << c.length;
  }
}

}  // namespace
