// The shared text helpers.
#include "text/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "sim/sim_pc.h"

namespace {

using namespace std::string_literals;

// Blanks are added on the right, and a text that is too long loses its end.
TEST(TextTest, PadTextCutsOrFillsToExactlyN) {
  EXPECT_EQ(text::PadText("abc", 5), "abc  ");
  EXPECT_EQ(text::PadText("abcdef", 3), "abc");
  EXPECT_EQ(text::PadText("ab", 2), "ab");
  EXPECT_EQ(text::PadText("", 0), "");
}

TEST(TextTest, IntToTextAcrossTheRange) {
  EXPECT_EQ(text::IntToText(0), "0");
  EXPECT_EQ(text::IntToText(-7), "-7");
  EXPECT_EQ(text::IntToText(INT32_MAX), "2147483647");
  // The lowest value has no positive counterpart in 32 bits, so it cannot be converted by negating
  // it first.
  EXPECT_EQ(text::IntToText(INT32_MIN), "-2147483648");
}

TEST(TextTest, WholeNumbers) {
  struct Case {
    std::string in;
    bool valid;
    std::int32_t value;
  };
  // A leading $ marks hexadecimal, in either case of letter, and takes no sign before or after it.
  // Blanks are allowed in front but not behind, and a tab is not a blank.
  const Case cases[] = {
      {"42", true, 42},
      {"   7", true, 7},  // leading blanks are skipped
      {"+2", true, 2},
      {"-1", true, -1},
      {"-0", true, 0},
      {"$2", true, 2},
      {"$0F", true, 15},
      {"$ff", true, 255},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"$7FFFFFFF", true, INT32_MAX},
      {"0000000000000000000000000000012", true, 12},
      // Outside the signed 32-bit range.
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$80000000", false, 0},
      {"99999999999999999999999999", false, 0},
      // Not a whole number.
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"3a", false, 0},
      {"3 ", false, 0},
      {"\t3", false, 0},
      {"COM2", false, 0},
      {"-$1", false, 0},
      {"$-1", false, 0},
      {"$1G", false, 0},
      {"0x10", false, 0},
      {"1\0"s, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    // Starting from 99 shows that a failed parse writes 0 and does not leave the old value.
    std::int32_t value = 99;
    EXPECT_EQ(text::ParseWholeNumber(c.in, value), c.valid);
    EXPECT_EQ(value, c.value);
    // TextToInt gives 0 for bad text, so its result alone cannot tell "0" from a failure;
    // ParseWholeNumber can.
    EXPECT_EQ(text::TextToInt(c.in), c.value);
  }
}

TEST(TextTest, UpperCaseTextCoversAsciiAndTheCp437LettersWithCapitals) {
  // The characters ` { @ and [ sit just outside a-z and A-Z, so a range one too wide would change
  // them.
  EXPECT_EQ(text::UpperCaseText("azAZ09`{@[ secret"), "AZAZ09`{@[ SECRET");
  // ç ü é ä å æ ö ñ -> Ç Ü É Ä Å Æ Ö Ñ
  EXPECT_EQ(text::UpperCaseText("\x87\x81\x82\x84\x86\x91\x94\xA4"),
            "\x80\x9A\x90\x8E\x8F\x92\x99\xA5");
  // Capitals stay; letters without a CP437 capital (â à á ÿ ß σ) stay.
  EXPECT_EQ(text::UpperCaseText("\x80\x9A\x90\x8E\x8F\x92\x99\xA5"),
            "\x80\x9A\x90\x8E\x8F\x92\x99\xA5");
  EXPECT_EQ(text::UpperCaseText("\x83\x85\xA0\x98\xE1\xE5"), "\x83\x85\xA0\x98\xE1\xE5");
  // Same length, NUL and high bytes included.
  EXPECT_EQ(text::UpperCaseText("a\0b\xFF"s), "A\0B\xFF"s);
  EXPECT_EQ(text::UpperCaseText(""), "");
}

// After trimming, the blanks in front are half of what is left of 80, rounded down: 31 characters
// leave 49, which gives 24.
TEST(TextTest, CenterTextTrimsAndCentresInEightyColumns) {
  struct Case {
    std::string in;
    std::size_t before;  // blanks put in front
    std::string body;
  };
  const std::string long80(80, 'x');
  const std::string long100(100, 'y');
  // The all-blank text trims to nothing and comes out as 40 and 40 blanks. A body of 80 or more
  // gets none and is not cut, though the blanks around it still go.
  const Case cases[] = {
      {std::string(31, 'a'), 24, std::string(31, 'a')},  // 24 + 31 + 24 = 79
      {std::string(41, 'b'), 19, std::string(41, 'b')},
      {"   ab  ", 39, "ab"},  // blanks at both ends go first
      {"\tab", 38, "\tab"},   // only blanks are trimmed
      {std::string(79, 'c'), 0, std::string(79, 'c')},
      {long80, 0, long80},
      {"  " + long100 + "  ", 0, long100},
      {"   ", 40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The same number goes behind as in front, so a body of odd length makes a line of 79, not 80.
    const std::string expected =
        c.body.size() >= 80 ? c.body
                            : std::string(c.before, ' ') + c.body + std::string(c.before, ' ');
    EXPECT_EQ(text::CenterText(c.in).Str(), expected);
  }
}

// Asking for more than there is gives the whole text, without padding.
TEST(TextTest, LeftAndRightChars) {
  EXPECT_EQ(text::LeftChars("abcdef", 2), "ab");
  EXPECT_EQ(text::RightChars("abcdef", 2), "ef");
  EXPECT_EQ(text::LeftChars("ab", 5), "ab");
  EXPECT_EQ(text::RightChars("ab", 5), "ab");
  EXPECT_EQ(text::RightChars("ab", 0), "");
}

TEST(TextTest, FileExistsForFilesOnlyHiddenAndReadOnlyIncluded) {
  sim::ScratchDir dir;
  dir.Write("plain.ans", "x");
  dir.Write(".hidden", "x");
  dir.Write("locked", "x");
  // With no permissions left the file still exists, so the answer must not depend on being able to
  // open it.
  chmod("locked", 0);
  std::filesystem::create_directory("sub");
  dir.Write("sub/inner.ans", "x");
  // Links are judged by what they lead to: this one reaches a directory and the next one nothing,
  // so neither counts as a file.
  std::filesystem::create_directory_symlink("sub", "dirlink");
  std::filesystem::create_symlink("nowhere", "broken");

  EXPECT_TRUE(text::FileExists("plain.ans"));
  EXPECT_TRUE(text::FileExists(".hidden"));
  EXPECT_TRUE(text::FileExists("locked"));
  EXPECT_TRUE(text::FileExists("sub/inner.ans"));
  EXPECT_TRUE(text::FileExists((dir.Path() / "plain.ans").string()));
  EXPECT_FALSE(text::FileExists(""));
  EXPECT_FALSE(text::FileExists("sub"));
  EXPECT_FALSE(text::FileExists("dirlink"));
  EXPECT_FALSE(text::FileExists("broken"));
  EXPECT_FALSE(text::FileExists("PLAIN.ANS"));  // exactly that name
  // The s suffix keeps the NUL and what follows it. A name cut at the NUL would be plain.ans,
  // which exists, so the whole length has to count.
  EXPECT_FALSE(text::FileExists("plain.ans\0.cfg"s));
}

}  // namespace
