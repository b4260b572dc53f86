#include "text/text.h"

// Placeholder bodies; the text helpers land with their tests.
namespace text {
Text255 PadText(std::string_view s, std::size_t n) {
  Text255 t(s.substr(0, std::min(s.size(), n)));
  while (t.size() < n && t.size() < 255) t += ' ';
  return t;
}
Text255 IntToText(std::int32_t value) { return Text255(std::to_string(value)); }
std::int32_t TextToInt(std::string_view) { return 0; }
bool ParseWholeNumber(std::string_view, std::int32_t& value) {
  value = 0;
  return false;
}
bool FileExists(std::string_view) { return false; }
char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
Text255 UpperCaseText(std::string_view s) {
  Text255 t(s);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = UpperCaseChar(t[i]);
  return t;
}
Text255 CenterText(std::string_view s) { return Text255(s); }
Text255 LeftChars(std::string_view s, std::size_t n) { return Text255(s.substr(0, n)); }
Text255 RightChars(std::string_view s, std::size_t n) {
  return Text255(s.substr(s.size() > n ? s.size() - n : 0));
}
}  // namespace text
