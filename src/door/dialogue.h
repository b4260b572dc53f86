// The password dialogue: intro, prompt, tries, and the two outcomes.
#pragma once

#include <cstdint>

namespace door {

extern std::uint16_t TryCount;

// Returns true when the caller gave the right password.
bool RunPasswordDialogue();

void ResetDialogueState();

}  // namespace door
