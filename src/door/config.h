// WARDEX.CFG: 18 values, one to a line, in a fixed order.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/short_text.h"

namespace door {

struct DoorConfigRecord {
  text::ShortText<10> Password;  // stored upper-cased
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

inline constexpr std::string_view ConfigFileName = "WARDEX.CFG";

// Loads DoorConfig, or ends the program on the error screen. Only a
// regular file is read; the stderr detail of a bad file names its line.
void LoadConfig();
// line: the path line that named it, for the detail; 0 for WARDEX.CFG.
[[noreturn]] void ReportMissingFile(std::string_view path, int line = 0);

// The password leaves memory at the end of the run.
void WipeConfigSecrets();

void ResetConfigState();

}  // namespace door
