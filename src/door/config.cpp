#include "door/config.h"

#include "door/error_screen.h"

// Placeholder; the configuration reader lands with its tests.
namespace door {
DoorConfigRecord DoorConfig;
void LoadConfig() {}
void ReportMissingFile(std::string_view path) {
  PendingErrorText = "File not found - ";
  PendingErrorText += path;
  ShowErrorScreen();
}
void ResetConfigState() { DoorConfig = DoorConfigRecord{}; }
}  // namespace door
