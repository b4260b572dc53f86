// Telnet framing through libtelnet: what the door gets of what the client
// sends, what the client gets of what the door sends, and the answers to
// the client's negotiation.
#include "linux/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Codec {
  std::string toPeer, toDoor;
  line::TelnetCodec codec{[this](std::string_view b) { toPeer.append(b); },
                          [this](std::string_view b) { toDoor.append(b); }};
};

TEST(TelnetCodecTest, InputLosesItsFramingInAnyChunking) {
  struct Case {
    std::vector<std::string> chunks;
    std::string data;
  };
  const Case cases[] = {
      {{"plain 8-bit \x80\xFE"}, "plain 8-bit \x80\xFE"},
      {{"a\xFF\xFF"
        "b"},
       "a\xFF"
       "b"},  // IAC IAC is one 0xFF
      {{"a\xFF",
        "\xFF"
        "b"},
       "a\xFF"
       "b"},                                                   // split between the two
      {{"x\xFF\xF1y\xFF\xFB"}, "xy"},                          // NOP; a cut WILL waits
      {{"one\r\ntwo\r", std::string("\0", 1)}, "one\rtwo\r"},  // CR LF, CR NUL
      {{"\r\r\n"}, "\r\r"},
      {{"\n\r", "x"}, "\n\rx"},  // LF alone and CR then a key stay
      {{std::string("\xFF\xFA\x18\x00xterm\xFF\xF0"
                    "k",
                    12)},
       "k"},  // a subnegotiation
  };
  for (const Case& c : cases) {
    Codec t;
    for (const std::string& chunk : c.chunks) t.codec.Receive(chunk);
    EXPECT_EQ(t.toDoor, c.data) << ::testing::PrintToString(c.chunks);
  }
}

TEST(TelnetCodecTest, OutputDoublesIacAndTheOfferAsksForCharacterMode) {
  Codec t;
  t.codec.Offer();
  EXPECT_EQ(t.toPeer, "\xFF\xFB\x01\xFF\xFB\x03");  // WILL ECHO, WILL SGA
  t.toPeer.clear();
  t.codec.Send(
      "a\xFF"
      "b");
  EXPECT_EQ(t.toPeer,
            "a\xFF\xFF"
            "b");
}

TEST(TelnetCodecTest, ClientNegotiationIsAnswered) {
  struct Case {
    std::string client;
    std::string answer;
  };
  const Case cases[] = {
      {"\xFF\xFD\x01", "\xFF\xFB\x01"},  // DO ECHO unasked: WILL ECHO
      {"\xFF\xFB\x01", "\xFF\xFE\x01"},  // WILL ECHO: DONT, the client must not echo
      {"\xFF\xFB\x03", "\xFF\xFD\x03"},  // WILL SGA: DO
      {"\xFF\xFD\x18", "\xFF\xFC\x18"},  // DO TTYPE: WONT
      {"\xFF\xFB\x1F", "\xFF\xFE\x1F"},  // WILL NAWS: DONT
  };
  for (const Case& c : cases) {
    Codec t;
    t.codec.Receive(c.client);
    EXPECT_EQ(t.toPeer, c.answer) << ::testing::PrintToString(c.client);
    EXPECT_EQ(t.toDoor, "");
  }
  Codec offered;
  offered.codec.Offer();
  offered.toPeer.clear();
  offered.codec.Receive("\xFF\xFD\x01\xFF\xFD\x03");  // the answers to the offer
  EXPECT_EQ(offered.toPeer, "") << "an answer is not answered again";
}

}  // namespace
