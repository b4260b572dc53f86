// Three tick counters at the PC timer's rate, 1193182 / 65536 ticks a second
// (about 18.2), unsigned 16-bit, wrapping at 65536. They are derived from
// the monotonic clock: a counter reads the time since its reset x 1193182 /
// 65536, so resetting and reading are atomic by construction.
#pragma once

#include <cstdint>

namespace timing {

inline constexpr std::uint64_t TickRateNumerator = 1193182;  // Hz of the PC timer
inline constexpr std::uint64_t TickRateDenominator = 65536;  // timer divisor
inline constexpr std::uint16_t TicksPerSecond = 18;          // ElapsedSeconds' second

// Starts the counters at start-up and registers RemoveTickHook as the exit
// handler, saving the one before it.
void InstallTickHook();
bool TickHookInstalled();

void ResetTicks(std::uint8_t n);
// Moves counter n's origin on by `ticks`: it reads that many ticks less, and
// what it had counted past them stays counted.
void AdvanceTicks(std::uint8_t n, std::uint32_t ticks);
std::uint16_t ReadTicks(std::uint8_t n);
// ReadTicks (n) / 18: a "second" of 18 ticks.
std::uint16_t ElapsedSeconds(std::uint8_t n);

// Deadlines of the idle wait, kept with the counters they are counted on:
// the wait need not sleep past the moment counter n reads `ticks`. A mark
// counts from the counter's latest reset, so a reset moves it along.
void WakeAtTicks(std::uint8_t n, std::uint16_t ticks);
void ClearWakes();
// The clock time of the earliest mark; NoWake when none is set.
inline constexpr std::uint64_t NoWake = ~std::uint64_t{0};
std::uint64_t NextWakeMicros();
// The clock time at which counter n, counting from its latest reset, reads
// `ticks` (past the 16-bit wrap too).
std::uint64_t TicksDueMicros(std::uint8_t n, std::uint64_t ticks);

// The moment the caller's time runs out, on the clock's scale; NoWake while
// none is known. The key input keeps it; a wait for output that the caller
// holds up (a line that takes nothing, a reader of one byte a second) ends
// the call at it, as a key wait ends it when the budget is used up.
void SetCallDeadline(std::uint64_t micros);
std::uint64_t CallDeadlineMicros();
// The microseconds left to it (0 once it has passed); NoTimeLimit while
// none is known, without a look at the clock.
inline constexpr std::uint64_t NoTimeLimit = ~std::uint64_t{0};
std::uint64_t CallTimeLeftUs();

// Microseconds that make the given number of ticks, rounded up: handy for
// scheduling in virtual time.
std::uint64_t TicksToMicros(std::uint64_t ticks);

void ResetTickState();

}  // namespace timing
