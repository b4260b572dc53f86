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

std::string Transmitted() {
  std::string bytes;
  for (const sim::Call& c : sim::CallsOf(Fn::Transmit)) bytes += static_cast<char>(c.byte);
  return bytes;
}

// Every key that has come by the time the caller's bytes are all due.
std::string KeysTaken() {
  std::string keys;
  while (line::CharReady(Port)) keys += static_cast<char>(line::ReadChar(Port));
  return keys;
}

TEST(LineInputTest, ACp437LineTransmitsEachByteAUtf8LineItsForm) {
  sim::Reset();
  for (char c : std::string("\x1b[1m\xDB"
                            "A"))
    line::WriteChar(Port, static_cast<std::uint8_t>(c));
  EXPECT_EQ(Transmitted(),
            "\x1b[1m\xDB"
            "A");
  EXPECT_EQ(sim::CallsOf(Fn::Transmit).size(), 6u);

  sim::Reset();
  line::SetLineCharset(line::Charset::Utf8);
  for (char c : std::string("\x1b[1m\xDB"
                            "A"))
    line::WriteChar(Port, static_cast<std::uint8_t>(c));
  EXPECT_EQ(Transmitted(),
            "\x1b[1m\xE2\x96\x88"
            "A")
      << "one driver call per byte on the line";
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
