// Timed key input from either side: the program's only way of waiting.
#pragma once

#include <cstdint>

namespace input {

// One key from the local keyboard or the caller's line. While it waits it
// counts the call's minutes down on the status bar and ends the program on
// carrier loss (255), a used-up budget (255) or 300 s without a key (250).
//
// The minutes are the call's, not the wait's: the first wait starts the
// minute clock with `minutes` as the call's budget, and every later wait
// counts on from it (its own `minutes` is the same configured value and is
// not taken again), so time spent between waits counts too and no caller
// can renew the budget by typing. Keys that keep coming do not hold the
// call either: each pass looks for a pending break, and a minute step or a
// look at the carrier that has come due is taken before a waiting key is.
std::uint8_t GetKeyTimed(std::uint8_t port, std::uint16_t minutes);

// GetKeyTimed, with the two-byte form of an extended key turned into one 0.
std::uint8_t GetKey(std::uint8_t port, std::uint16_t minutes);

// The dialogue begins: until the first key wait starts the call's minute
// clock, output that the caller holds up ends the call once these minutes
// have passed from now (a screen file read a byte a second, a line that
// takes nothing). Nothing once the clock runs. Whole minutes that pass
// before the first key wait are taken off the budget that wait starts with.
void BeginCall(std::uint16_t minutes);

// What shows the minutes left at each minute step of a wait: the door's
// status bar hands over its time field when it is drawn. Until then a step
// shows nothing.
using MinutesLeftShow = void (*)(std::uint16_t minutes);
void ShowMinutesLeftWith(MinutesLeftShow show);

void ResetKeysState();

}  // namespace input
