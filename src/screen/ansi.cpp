#include "screen/ansi.h"

#include "screen/console.h"

// Placeholder: bytes written as they are; the emulator lands with its tests.
namespace screen {
AnsiStates AnsiState = AnsiStates::Normal;
text::Text255 AnsiParams;
AnsiCursor AnsiSavedCursor = {0, 0};
void AnsiFeed(std::uint8_t byte) { ConsoleWriteChar(byte); }
void ResetAnsiState() {
  AnsiState = AnsiStates::Normal;
  AnsiParams.Clear();
  AnsiSavedCursor = {0, 0};
}
}  // namespace screen
