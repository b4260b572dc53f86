#include "door/error_screen.h"

#include "door/exit.h"

// Placeholder; the error screen lands with its backdrop.
namespace door {
text::Text255 PendingErrorText;
const std::array<std::uint8_t, ErrorBackdropSize> ErrorBackdrop = {};
void ShowErrorScreen() { EndProgram(ExitError); }
void ResetErrorState() { PendingErrorText.Clear(); }
}  // namespace door
