// The keys of a UTF-8 terminal as CP437 bytes: characters code page 437
// has, none that it lacks or shows only as a control byte's glyph, nothing
// of a malformed sequence, and a character cut across reads joined.
#include "line/utf8_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The keys of the bytes fed in the given pieces, one decoder for them all.
std::string Keys(const std::vector<std::string>& pieces) {
  line::Utf8KeyDecoder decoder;
  std::string keys;
  for (const std::string& piece : pieces)
    for (char c : piece)
      if (const auto key = decoder.Feed(static_cast<std::uint8_t>(c)))
        keys += static_cast<char>(*key);
  return keys;
}

TEST(Utf8KeysTest, CharactersToCp437Bytes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string keys;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"ASCII as it stands, controls too",
       {"Ab1 \r\x7f\b\x1b"s + '\0'},
       "Ab1 \r\x7f\b\x1b"s + '\0'},
      {"é and É", {"caf\xC3\xA9 CAF\xC3\x89"}, "caf\x82 CAF\x90"},
      {"ñ, ß, £, the no-break space", {"\xC3\xB1\xC3\x9F\xC2\xA3\xC2\xA0"}, "\xA4\xE1\x9C\xFF"},
      {"three-byte characters: a shade, a frame", {"\xE2\x96\x91\xE2\x95\x94"}, "\xB0\xC9"},
      {"no CP437 form: the euro, an emoji",
       {"a\xE2\x82\xAC"
        "b\xF0\x9F\x98\x80"
        "c"},
       "abc"},
      {"a control byte's glyph is no key: ♪, ☺, ⌂", {"\xE2\x99\xAA\xE2\x98\xBA\xE2\x8C\x82x"}, "x"},
      {"a stray continuation byte",
       {"a\x82"
        "b\xBF"},
       "ab"},
      {"bytes that start nothing",
       {"\xC0\xAF\xC1\xBF\xF5\x80\xFF"
        "a"},
       "a"},
      {"an over-long form",
       {"\xE0\x80\xAF\xF0\x80\x80\xAF"
        "a"},
       "a"},
      {"a surrogate",
       {"\xED\xA0\x80"
        "a"},
       "a"},
      {"cut short: the next byte is read afresh",
       {"\xC3"
        "A\xE2\x96"
        "B\xE2\xC3\xA9"},
       "AB\x82"},
      {"a character cut across reads is joined",
       {"caf\xC3", "\xA9", "\xE2", "\x96", "\x91"},
       "caf\x82\xB0"},
      {"a four-byte one in four reads, then é",
       {"\xF0", "\x9F", "\x98", "\x80\xC3", "\xA9"},
       "\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.pieces), c.keys) << c.name;
}

TEST(Utf8KeysTest, PendingWhileACharacterIsCut) {
  line::Utf8KeyDecoder decoder;
  EXPECT_FALSE(decoder.Feed(0xE2));
  EXPECT_TRUE(decoder.Pending());
  EXPECT_FALSE(decoder.Feed(0x96));
  EXPECT_EQ(decoder.Feed(0x91), 0xB0);
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed(0xC3);
  decoder.Reset();
  EXPECT_EQ(decoder.Feed(0xA9), std::nullopt) << "the cut character was dropped with the reset";
}

}  // namespace
