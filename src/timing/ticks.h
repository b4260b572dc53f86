// Three tick counters at the PC timer's rate, 1193182 / 65536 ticks a second
// (about 18.2), unsigned 16-bit, wrapping at 65536. They are derived from
// the monotonic clock: a counter reads the time since its reset x 1193182 /
// 65536, so resetting and reading are atomic by construction.
#pragma once

#include <cstdint>

namespace timing {

inline constexpr std::uint64_t TickRateNumerator = 1193182;    // Hz of the PC timer
inline constexpr std::uint64_t TickRateDenominator = 65536;    // timer divisor

// Starts the counters at start-up and registers RemoveTickHook as the exit
// handler, saving the one before it.
void InstallTickHook();
bool TickHookInstalled();

void ResetTicks(std::uint8_t n);
std::uint16_t ReadTicks(std::uint8_t n);
// ReadTicks (n) / 18: a "second" of 18 ticks.
std::uint16_t ElapsedSeconds(std::uint8_t n);

// Microseconds that make the given number of ticks, rounded up: handy for
// scheduling in virtual time.
std::uint64_t TicksToMicros(std::uint64_t ticks);

void ResetTickState();

}  // namespace timing
