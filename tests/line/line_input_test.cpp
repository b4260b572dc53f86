// The line operations between the door and the driver: what a UTF-8 line
// transmits, call by call, and the keys the received bytes give, the
// terminal's reports kept apart, the purge dropping what waits.
#include "line/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/fossil.h"
#include "sim/sim_pc.h"

namespace {

using sim::Fn;

constexpr std::uint8_t Port = 1;

// Every key that has come by the time the caller's bytes are all due.
std::string KeysTaken() {
  std::string keys;
  while (line::CharReady(Port)) keys += static_cast<char>(line::ReadChar(Port));
  return keys;
}

// A byte written is one driver call, a block written one call for the
// block, on either character set: a UTF-8 line's form of each byte in the
// same call as the byte.
TEST(LineInputTest, ACp437LineTransmitsEachByteAUtf8LineItsForm) {
  using Calls = std::vector<std::string>;
  const std::string bytes =
      "\x1b[1m\xDB"
      "A";
  struct Case {
    line::Charset charset;
    Calls byByte;
  };
  const Case cases[] = {
      {line::Charset::Cp437, Calls{"\x1b", "[", "1", "m", "\xDB", "A"}},
      {line::Charset::Utf8, Calls{"\x1b", "[", "1", "m", "\xE2\x96\x88", "A"}},
  };
  for (const Case& c : cases) {
    sim::Reset();
    line::SetLineCharset(c.charset);
    for (char b : bytes) line::WriteChar(Port, static_cast<std::uint8_t>(b));
    EXPECT_EQ(sim::TransmitCalls(), c.byByte);

    sim::Reset();
    line::SetLineCharset(c.charset);
    line::WriteBlock(Port, bytes);
    line::WriteBlock(Port, "");  // no call for no bytes
    std::string whole;
    for (const std::string& b : c.byByte) whole += b;
    EXPECT_EQ(sim::TransmitCalls(), Calls{whole});
    for (const sim::Call& call : sim::pc.calls) EXPECT_EQ(call.port, Port);
  }
}

TEST(LineInputTest, ReportsAreKeptApartFromTheKeys) {
  sim::Reset();
  // Another ESC [ sequence is one ESC key.
  sim::CallerTypes("a\x1b[3;7Rb\x1b[12;80R\x1b[x");
  EXPECT_EQ(KeysTaken(), "ab\x1b");
  EXPECT_EQ(line::TakeCursorReports(), (std::vector<line::CursorReport>{{3, 7}, {12, 80}}));
  EXPECT_TRUE(line::TakeCursorReports().empty());

  // The probe reads past the keys for its reports; the keys stay.
  sim::CallerTypes("xy\x1b[1;2R");
  EXPECT_EQ(line::ReadCursorReports(Port), 1u);
  EXPECT_EQ(KeysTaken(), "xy");
}

TEST(LineInputTest, APurgeDropsACharacterHalfRead) {
  sim::Reset();
  line::SetLineCharset(line::Charset::Utf8);
  sim::CallerTypes("\xC3");
  EXPECT_FALSE(line::CharReady(Port));
  line::PurgeInput(Port);
  sim::CallerTypes("\xA9;1Rz");
  EXPECT_EQ(KeysTaken(), ";1Rz");
}

}  // namespace
