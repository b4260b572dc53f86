#include "door/dialogue.h"

// Placeholder; the dialogue lands with its tests.
namespace door {
std::uint16_t TryCount = 0;
void RunPasswordDialogue() {}
void ResetDialogueState() { TryCount = 0; }
}  // namespace door
