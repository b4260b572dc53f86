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

// Sets PendingErrorText to a message made at run time (a path in it may be
// of any length): what passes the text's 255 characters is kept for stderr
// and the log, which give the message whole.
void SetErrorMessage(std::string_view message);

// The failure as stderr gives it: the screen's text (whole, as
// SetErrorMessage was given it), then the detail, in UTF-8.
std::string ErrorReport();
// The failure as the log gives it: PendingErrorForLog, else ErrorReport.
std::string ErrorLogReport();

// Width 80, height 100, 16000 bytes of cells (character, attribute), the
// three sizes little-endian 16-bit at the front: 16,006 bytes in all.
inline constexpr std::size_t ErrorBackdropSize = 16006;
extern const std::array<std::uint8_t, ErrorBackdropSize> ErrorBackdrop;

// The message as row 14 shows it, between the rules: whole when it has
// ErrorLineMax characters or fewer; else the longest path in it (a word
// with a '/') loses its start to "...", its end kept, and what still does
// not fit is cut with "..." at the end. Blanks around it are taken off.
inline constexpr std::size_t ErrorLineMax = 78;
std::string ErrorScreenLine(std::string_view message);

// Paints the backdrop, writes PendingErrorText across row 14 (as
// ErrorScreenLine fits it) and ends the program with ExitError. The
// failure also goes to stderr whole (ErrorReport). Nothing is sent to the
// caller; a caller on a line the door ends without a modem (a socket) is
// cut off, so that a gate that is not set up lets no one on to the host.
[[noreturn]] void ShowErrorScreen();

// For the configuration check: while set, ShowErrorScreen records the
// failure (PendingErrorText, PendingErrorDetail) and ends the program at
// once, without the screen, its pauses or a note for stderr. Cleared by
// the reset.
void RecordErrorsOnly(bool on);

// A start-up failure that no one is there to see on a screen: the message
// goes to stderr and the log alone, and the program ends with ExitError at
// once, without the screen's pauses; a socket's caller is cut off as above.
[[noreturn]] void EndWithoutErrorScreen(std::string_view message);

void ResetErrorState();

}  // namespace door
