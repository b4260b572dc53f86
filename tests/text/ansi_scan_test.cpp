// The searches of a screen's bytes eight at a time: the first control and
// the end of a sequence's parameters where a byte-by-byte search finds
// them, for every byte in every place of a word and in the tail after the
// last whole word, whatever stands around it.
#include "text/ansi_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* FirstByByte(const std::string& s, bool (*test)(std::uint8_t)) {
  for (const char& c : s)
    if (test(static_cast<std::uint8_t>(c))) return &c;
  return s.data() + s.size();
}

bool IsNoParameter(std::uint8_t b) {
  return !text::IsAnsiParameter(b);
}

TEST(AnsiScanTest, FirstControlAndFirstNonParameterAsByteByByte) {
  // Fillers: characters, parameters, the ends of the ranges the words test.
  const char fillers[] = {'A', '5', ';', '\x06', '\x0e', '\x1a', '\x1c', '/', '<', '\x80', '\xff'};
  for (int b = 0; b < 256; ++b) {
    for (char filler : fillers) {
      for (std::size_t at = 0; at < 19; ++at) {  // two words and a tail of three
        std::string s(19, filler);
        s[at] = static_cast<char>(b);
        const char* const end = s.data() + s.size();
        ASSERT_EQ(text::FindAnsiControl(s.data(), end), FirstByByte(s, text::IsAnsiControl))
            << "byte " << b << " at " << at << " among " << int{filler};
        ASSERT_EQ(text::FindNonParameter(s.data(), end), FirstByByte(s, IsNoParameter))
            << "byte " << b << " at " << at << " among " << int{filler};
      }
    }
  }
}

}  // namespace
