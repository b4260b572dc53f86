// Code page 437 and Unicode: the whole table both ways and its UTF-8 form.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace text;

// No two bytes may share a character, or the way back from Unicode could not tell them apart; the
// set catches a duplicate as soon as it is inserted.
TEST(Cp437Test, EveryByteRoundTripsThroughItsOwnCharacter) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t ch = text::Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " shares its character";
    std::string utf8;
    text::AppendUtf8(utf8, ch);
    char32_t back = 0;
    // The decoder must use exactly the bytes that were written. A failure ends the test here,
    // since the checks below rely on the decoded character.
    ASSERT_EQ(text::DecodeUtf8(utf8, back), static_cast<int>(utf8.size())) << "byte " << b;
    EXPECT_EQ(back, ch);
    EXPECT_EQ(text::UnicodeToCp437(back), std::optional<std::uint8_t>(b)) << "byte " << b;
  }
}

TEST(Cp437Test, ShowsThePcGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x01, "☺"}, {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"},      {0x1A, "→"},
      {0x1B, "←"}, {0x1F, "▼"}, {0x41, "A"}, {0x7F, "⌂"},      {0x80, "Ç"},
      {0x92, "Æ"}, {0x9E, "₧"}, {0xB0, "░"}, {0xC9, "╔"},      {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    std::string utf8;
    text::AppendUtf8(utf8, text::Cp437ToUnicode(c.byte));
    EXPECT_EQ(utf8, c.utf8) << "byte " << int(c.byte);
  }
  // Characters outside the table give no byte rather than a substitute, both within 16 bits and
  // beyond them.
  EXPECT_EQ(text::UnicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(text::UnicodeToCp437(U'\U0001F600'), std::nullopt);
}

// 0 means the bytes so far could still become a character, -1 that no further byte can mend them.
TEST(Cp437Test, Utf8DecodingRejectsBrokenForms) {
  char32_t ch = 0;
  EXPECT_EQ(text::DecodeUtf8("\xC3", ch), 0);  // cut off: wait for more
  EXPECT_EQ(text::DecodeUtf8("\xE2\x96", ch), 0);
  EXPECT_EQ(text::DecodeUtf8("\x86", ch), -1);          // a continuation byte alone
  EXPECT_EQ(text::DecodeUtf8("\xC0\x80", ch), -1);      // over-long
  EXPECT_EQ(text::DecodeUtf8("\xED\xA0\x80", ch), -1);  // a surrogate
  // The literal is split because "\xC3A" would be read as one hex escape.
  EXPECT_EQ(text::DecodeUtf8("\xC3"
                             "A",
                             ch),
            -1);
}

}  // namespace
