// The password dialogue: intro, prompt, tries, and the two outcomes.
#pragma once

#include <cstdint>

namespace door {

extern std::uint16_t TryCount;

void RunPasswordDialogue();

void ResetDialogueState();

}  // namespace door
