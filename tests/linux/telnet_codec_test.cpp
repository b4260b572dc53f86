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
      // Split anywhere, with a doubled 0xFF and an SE inside it.
      {{"a\xFF", "\xFA", "\x18", "x\xFF\xFF\xF0y\xFF",
        "\xF0"
        "b"},
       "ab"},
      // An option byte that reads as SB or IAC is the option's, not a command.
      {{"\xFF\xFB\xFA"
        "c\xFF\xFD\xFF"
        "d"},
       "cd"},
      // A command inside one cuts it short, as libtelnet reads it: the NOP
      // goes, what follows is data.
      {{std::string("\xFF\xFA\x1F\x00\x50\xFF\xF1"
                    "e",
                    8)},
       "e"},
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

// IAC SB COMPRESS2 IAC SE, which the door never offered nor agreed to, then
// a zlib stream that inflates to 200,000 zeros: nothing is inflated, the
// stream's bytes are data like any others, and no more data comes out than
// went in; asked for compression either way, the door refuses.
TEST(TelnetCodecTest, NoCompressionTheDoorDidNotAgreeTo) {
  const std::string compress2 = "\xFF\xFA\x56\xFF\xF0";
  const std::string deflate = std::string(
                                  "\x78\xDA\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\xF5\x4F\x6D"
                                  "\x06\x7F\xA0",
                                  17) +
                              std::string(193, '\0') +
                              std::string("\x80\xD7\x00\x0D\x6D\x00\x01", 7);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    Codec t;
    const std::string all = compress2 + deflate + "k";
    for (std::size_t at = 0; at < all.size(); at += piece) t.codec.Receive(all.substr(at, piece));
    EXPECT_EQ(t.codec.CompressStarts(), 0);
    EXPECT_EQ(t.codec.BytesReceived(), all.size());
    EXPECT_LE(t.toDoor.size(), deflate.size() + 1);
    EXPECT_EQ(t.codec.DataBytes(), t.toDoor.size());
    EXPECT_EQ(t.toDoor.back(), 'k');
    EXPECT_EQ(t.toPeer, "");
  }
  struct Case {
    std::string client, answer;
  };
  const Case cases[] = {
      {"\xFF\xFD\x56", "\xFF\xFC\x56"},  // DO COMPRESS2: WONT
      {"\xFF\xFB\x56", "\xFF\xFE\x56"},  // WILL COMPRESS2: DONT
      {"\xFF\xFD\x55", "\xFF\xFC\x55"},  // DO COMPRESS: WONT
  };
  for (const Case& c : cases) {
    Codec t;
    t.codec.Receive(c.client);
    EXPECT_EQ(t.toPeer, c.answer) << ::testing::PrintToString(c.client);
  }
}

}  // namespace
