// The local ANSI emulator: renders the bytes of an ANSI screen on the local
// console. It sends nothing to the line.
#pragma once

#include <cstdint>

#include "text/short_text.h"

namespace screen {

enum class AnsiStates : std::uint8_t { Normal = 0, AfterEscape = 1, InSequence = 2 };

extern AnsiStates AnsiState;
extern text::Text255 AnsiParams;  // digits and ';' of the sequence being read
struct AnsiCursor {
  std::uint8_t x, y;  // window-relative; (0, 0) until the first save
};
extern AnsiCursor AnsiSavedCursor;

void AnsiFeed(std::uint8_t byte);

void ResetAnsiState();

}  // namespace screen
