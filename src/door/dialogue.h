// The password dialogue: intro, prompt, tries, and the two outcomes.
#pragma once

#include <cstdint>

namespace door {

extern std::uint16_t TryCount;
// The tries the caller has finished (typed and checked), for the log: a
// call that ends while a try is typed has not used it.
extern std::uint32_t TriesUsed;

// Returns true when the caller gave the right password.
bool RunPasswordDialogue();

void ResetDialogueState();

}  // namespace door
