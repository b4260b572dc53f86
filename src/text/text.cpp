#include "text/text.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

namespace text {

namespace {

constexpr char Blank = ' ';

// Upper-case forms in code page 437: a-z, and the accented letters whose
// capital CP437 has too. The other accented letters (â, à, ê, ë, è, ï, î, ì,
// ô, ò, û, ù, ÿ, á, í, ó, ú) have no capital in CP437 and stay as they are;
// so do the Greek letters of 224-239, which CP437 holds as mathematical
// symbols, not as a cased alphabet.
struct CasePair {
  std::uint8_t lower;
  std::uint8_t upper;
};
constexpr CasePair Cp437CasePairs[] = {
    {135, 128},  // ç -> Ç
    {129, 154},  // ü -> Ü
    {130, 144},  // é -> É
    {132, 142},  // ä -> Ä
    {134, 143},  // å -> Å
    {145, 146},  // æ -> Æ
    {148, 153},  // ö -> Ö
    {164, 165},  // ñ -> Ñ
};

constexpr std::array<std::uint8_t, 256> BuildUpperCaseTable() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  for (const CasePair& p : Cp437CasePairs) table[p.lower] = p.upper;
  return table;
}

constexpr std::array<std::uint8_t, 256> UpperCaseTable = BuildUpperCaseTable();

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Text255 PadText(std::string_view s, std::size_t n) {
  Text255 t(s.substr(0, std::min(s.size(), n)));
  while (t.size() < n && t.size() < Text255::Capacity) t += Blank;
  return t;
}

Text255 IntToText(std::int32_t value) {
  return Text255(std::to_string(value));
}

bool ParseWholeNumber(std::string_view s, std::int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == Blank) ++i;
  if (i == s.size()) return false;

  // The magnitude is gathered in 64 bits and checked after every digit, so a
  // long run of digits cannot overflow it.
  constexpr std::int64_t MaxMagnitude = std::int64_t{1} << 31;  // 2147483648
  std::int64_t magnitude = 0;
  bool negative = false;
  if (s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      const int digit = HexDigitValue(s[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + digit;
      if (magnitude > MaxMagnitude - 1) return false;
    }
  } else {
    if (s[i] == '+' || s[i] == '-') {
      negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      magnitude = magnitude * 10 + (s[i] - '0');
      if (magnitude > (negative ? MaxMagnitude : MaxMagnitude - 1)) return false;
    }
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::int32_t TextToInt(std::string_view s) {
  std::int32_t value = 0;
  return ParseWholeNumber(s, value) ? value : 0;
}

bool FileExists(std::string_view name) {
  // A name with a NUL byte in it cannot name a file; as a C string it would
  // name a different, shorter one.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

char UpperCaseChar(char c) {
  return static_cast<char>(UpperCaseTable[static_cast<std::uint8_t>(c)]);
}

Text255 UpperCaseText(std::string_view s) {
  Text255 t(s);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = UpperCaseChar(t[i]);
  return t;
}

Text255 LeftChars(std::string_view s, std::size_t n) {
  return Text255(s.substr(0, n));
}

Text255 RightChars(std::string_view s, std::size_t n) {
  return Text255(s.substr(s.size() > n ? s.size() - n : 0));
}

Text255 CenterText(std::string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && s[first] == Blank) ++first;
  while (last > first && s[last - 1] == Blank) --last;
  const Text255 trimmed(s.substr(first, last - first));
  constexpr std::size_t Width = 80;
  if (trimmed.size() >= Width) return trimmed;
  const std::size_t margin = (Width - trimmed.size()) / 2;
  Text255 centred = PadText("", margin);
  centred += trimmed;
  centred += PadText("", margin);
  return centred;
}

}  // namespace text
