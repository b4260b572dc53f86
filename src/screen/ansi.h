// The local ANSI emulator: renders the bytes of an ANSI screen on the local
// console. It sends nothing to the line.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/ansi_reading.h"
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
// The bytes in order, as fed one by one, drawn as one console batch: shown
// once at the end, the break key looked for once. On a headless console
// only the cursor and the states are kept up (console.h). With a reading,
// how the block was read is kept there (text/ansi_reading.h).
void AnsiFeed(std::string_view bytes, text::AnsiReading* reading = nullptr);

void ResetAnsiState();

}  // namespace screen
