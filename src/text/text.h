// Text helpers shared by every module. All texts are CP437 bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/short_text.h"

namespace text {

// The text cut to its first n bytes, or filled with blanks to exactly n.
Text255 PadText(std::string_view s, std::size_t n);

// Decimal text of a signed 32-bit value: "-" before a negative one, no blanks.
Text255 IntToText(std::int32_t value);

// Leading blanks skipped; then an optional sign and decimal digits, or "$" and
// hexadecimal digits, within the signed 32-bit range. Anything else gives 0.
std::int32_t TextToInt(std::string_view s);

// Same rules as TextToInt, but tells whether the text was such a number.
bool ParseWholeNumber(std::string_view s, std::int32_t& value);

// True when a file of exactly that name exists and is not a directory.
bool FileExists(std::string_view name);

// True when a and b differ at most in the case of their letters A-Z (as
// strcasecmp compares in the C locale).
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// Upper-cases a-z and the CP437 letters that have upper-case forms in CP437.
Text255 UpperCaseText(std::string_view s);
char UpperCaseChar(char c);

// Blanks removed from both ends, then centred in 80 columns.
Text255 CenterText(std::string_view s);

Text255 LeftChars(std::string_view s, std::size_t n);
Text255 RightChars(std::string_view s, std::size_t n);

}  // namespace text
