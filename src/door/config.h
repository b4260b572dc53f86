// WARDEX.CFG: 18 values, one to a line, in a fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/short_text.h"

namespace door {

inline constexpr std::size_t PasswordMax = 10;

struct DoorConfigRecord {
  text::ShortText<PasswordMax> Password;  // stored upper-cased
  text::ShortText<79> IntroFile;
  text::ShortText<19> FailureMessage;
  text::ShortText<79> FailureFile;
  text::ShortText<19> SuccessMessage;
  text::ShortText<79> SuccessFile;
  text::ShortText<19> WrongTryMessage;
  text::ShortText<19> EmptyInputMessage;
  text::ShortText<19> PromptMessage;
  std::uint8_t EchoChar = 0;
  std::uint8_t MaxTries = 0;
  std::uint16_t TimeLimit = 0;  // minutes
  std::uint8_t InputColour = 0;
  std::uint8_t MessageColour = 0;
  std::uint8_t InputX = 0;
  std::uint8_t InputY = 0;
  std::uint8_t MessageX = 0;
  std::uint8_t MessageY = 0;
};

extern DoorConfigRecord DoorConfig;

// What the file held beyond what DoorConfig keeps, value by value (index 0
// is line 1's value), for the configuration check and the start-up
// warnings: the file's line each value stood on, how many characters a
// text or character line had before the field cut it, and each number as
// written, before it was cut to its field's width.
inline constexpr std::size_t ConfigValues = 18;
struct ConfigAsReadRecord {
  std::array<int, ConfigValues> line{};
  std::array<std::size_t, ConfigValues> length{};
  std::array<std::int32_t, ConfigValues> number{};
};
extern ConfigAsReadRecord ConfigAsRead;

inline constexpr std::string_view ConfigFileName = "WARDEX.CFG";

// The 18 lines, one row a line in the file's order: the one table the
// reader reads by, --check warns by, and docs/config.md's table of
// WARDEX.CFG is checked against (a test names any difference).
enum class ConfigKind {
  Text,    // the line's characters, at most width of them
  Path,    // the same, a screen file that must exist
  Char,    // the line's first byte
  Number,  // a whole number, kept in width bits
};
// What a number is for, for what --check says the door does with it.
enum class ConfigUse { None, Tries, Minutes, Colour, Column, Row };
struct ConfigLineRow {
  std::string_view name;  // as --check and docs/config.md name the value
  ConfigKind kind;
  std::size_t width;      // characters a text keeps; bits a number keeps
  std::int32_t min, max;  // a number's range of use: --check warns outside it
  ConfigUse use;
  std::size_t cells;           // a column's: the cells drawn from it (the field, the message)
  void (*read)();              // reads the value into DoorConfig (LoadConfig's)
  std::string_view (*text)();  // a text's, path's or character's value as kept
};
extern const std::array<ConfigLineRow, ConfigValues> ConfigLines;

// Loads DoorConfig, or ends the program on the error screen. Only a
// regular file is read; the stderr detail of a bad file names its line.
void LoadConfig();
// line: the path line that named it, for the detail; 0 for WARDEX.CFG.
[[noreturn]] void ReportMissingFile(std::string_view path, int line = 0);

// True when the password line is longer than the field: only its first 10
// characters count, and a caller who types it whole is turned away.
bool PasswordCut();
// What the sysop is told of it, without the password.
std::string_view PasswordCutText();

// The password leaves memory at the end of the run.
void WipeConfigSecrets();

void ResetConfigState();

}  // namespace door
