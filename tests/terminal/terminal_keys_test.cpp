// The keys a terminal sends, as PC key codes.
#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace terminal;

// Also checks that every byte was used up. With final true no more input is coming, so even a lone
// ESC has to be decided at once.
std::vector<std::uint8_t> Keys(std::string_view typed, bool final = true) {
  std::vector<std::uint8_t> keys;
  EXPECT_EQ(terminal::DecodeTerminalKeys(typed, final, keys), typed.size()) << "for " << typed;
  return keys;
}

TEST(DecodeTerminalKeysTest, TerminalKeysGivePcKeyCodes) {
  using K = std::vector<std::uint8_t>;
  // Keys without a character give two codes, 0 and then the scan code, as a PC's extended keys do.
  // Several sequences share one answer because terminals differ in what they send: Home comes as
  // ESC [H, ESC [1~, ESC [7~ or ESC OH, each giving 0, 71.
  const struct {
    const char* typed;
    K keys;
  } cases[] = {
      {"aZ5 ~", {'a', 'Z', '5', ' ', '~'}},
      {"\r", {13}},
      {"\x7f", {8}},  // Backspace, as a Linux terminal sends it
      {"\b", {8}},
      {"\x03\x1a\x11\x13\t", {3, 26, 17, 19, 9}},
      {"\x1bOP", {0, 59}},
      {"\x1bOQ", {0, 60}},
      {"\x1bOR", {0, 61}},
      {"\x1bOS", {0, 62}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[14~", {0, 62}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[17~", {0, 64}},
      {"\x1b[18~", {0, 65}},
      {"\x1b[19~", {0, 66}},
      {"\x1b[20~", {0, 67}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[D", {0, 75}},
      {"\x1b[C", {0, 77}},
      {"\x1bOA", {0, 72}},
      {"\x1bOD", {0, 75}},
      {"\x1b[1;5C", {0, 77}},
      {"\x1b[H", {0, 71}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[7~", {0, 71}},
      {"\x1bOH", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[8~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1bq", {0, 16}},
      {"\x1bM", {0, 50}},
      {"\x1bO", {0, 24}},  // Alt+letter
      {"\x1bOM", {13}},
      {"\x1bOp", {'0'}},  // keypad in application mode
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1b"
       "1",
       {27, '1'}},
      {"\x1b[", {27, '['}},
      {"\xc3\x86", {0x92}},
      {"\xe2\x96\x91", {0xB0}},
      {"\xe2\x98\xba", {1}},  // Æ ░ ☺
      {"\xc2\xa0", {0xFF}},
      {"\xe2\x82\xac", {}},  // € is not in code page 437
      {"\x86", {}},          // not UTF-8
      {"\x1b[200~", {}},
      {"\x1b[<0;3;4M", {}},  // sequences of no key
      {"x\x1b[Ay", {'x', 0, 72, 'y'}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.typed), c.keys) << "typed " << c.typed;
}

TEST(DecodeTerminalKeysTest, AltLettersGiveTheLettersScanCodes) {
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
  // In step with the letters above, by keyboard row: q to p are 16-25, a to l 30-38, z to m 44-50.
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const std::string typed = std::string("\x1b") + letters[i];
    EXPECT_EQ(Keys(typed), (std::vector<std::uint8_t>{0, static_cast<std::uint8_t>(scans[i])}))
        << letters[i];
  }
}

// The other half of the final flag: the table above has ESC [ with nothing after it as the two
// keys 27 and '[', but here the same bytes must be held back.
TEST(DecodeTerminalKeysTest, ASequenceThatMayGoOnWaitsForMore) {
  for (const char* start :
       {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\xc3", "\xe2\x96"}) {
    std::vector<std::uint8_t> keys;
    // The count of 2 covers just "ab". The unfinished bytes are neither used up nor turned into
    // keys, so the caller can offer them again with what follows.
    EXPECT_EQ(terminal::DecodeTerminalKeys(std::string("ab") + start, false, keys), 2u) << start;
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{'a', 'b'}));
  }
}

// A pty as the local terminal; a thread reads what the terminal receives,
// as a terminal program would, so that large frames never block.

}  // namespace
