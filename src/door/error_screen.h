// The error screen for start-up failures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/short_text.h"

namespace door {

extern text::Text255 PendingErrorText;
// What the screen's fixed text cannot say (a line number, what is wrong),
// set with PendingErrorText when there is more to tell; may stay empty.
extern std::string PendingErrorDetail;

// What the system log says of the failure instead, when the screen's text
// or the detail holds text read from WARDEX.CFG (a shifted file may have
// put the password where a screen's name belongs); empty: the same as
// stderr.
extern std::string PendingErrorForLog;

// The failure as stderr gives it: the screen's text, then the detail, in
// UTF-8.
std::string ErrorReport();
// The failure as the log gives it: PendingErrorForLog, else ErrorReport.
std::string ErrorLogReport();

// Width 80, height 100, 16000 bytes of cells (character, attribute), the
// three sizes little-endian 16-bit at the front: 16,006 bytes in all.
inline constexpr std::size_t ErrorBackdropSize = 16006;
extern const std::array<std::uint8_t, ErrorBackdropSize> ErrorBackdrop;

// Paints the backdrop, writes PendingErrorText across row 14 and ends the
// program with ExitError. The failure also goes to stderr (ErrorReport).
[[noreturn]] void ShowErrorScreen();

// For the configuration check: while set, ShowErrorScreen records the
// failure (PendingErrorText, PendingErrorDetail) and ends the program at
// once, without the screen, its pauses or a note for stderr. Cleared by
// the reset.
void RecordErrorsOnly(bool on);

// A start-up failure that no one is there to see on a screen: the message
// goes to stderr and the log alone, and the program ends with ExitError at
// once, without the screen's pauses.
[[noreturn]] void EndWithoutErrorScreen(std::string_view message);

void ResetErrorState();

}  // namespace door
