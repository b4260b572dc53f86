#include "timing/ticks.h"

#include <algorithm>

#include "run/exit.h"
#include "timing/clock.h"

namespace timing {

namespace {
constexpr int CounterCount = 3;
std::uint64_t resetAt[CounterCount] = {};  // clock time of each counter's reset
constexpr std::int32_t NoMark = -1;
std::int32_t wakeTicks[CounterCount] = {NoMark, NoMark, NoMark};
std::uint64_t callDeadline = NoWake;
bool installed = false;
run::ExitHandler previousExitProc = nullptr;

void RemoveTickHook() {
  installed = false;
  run::ExitProc = previousExitProc;
}
}  // namespace

void InstallTickHook() {
  previousExitProc = run::ExitProc;
  run::ExitProc = RemoveTickHook;
  installed = true;
  ResetTicks(0);
  ResetTicks(1);
  ResetTicks(2);
}

bool TickHookInstalled() {
  return installed;
}

void ResetTicks(std::uint8_t n) {
  resetAt[n] = TheClock().NowMicros();
}

void AdvanceTicks(std::uint8_t n, std::uint32_t ticks) {
  resetAt[n] += TicksToMicros(ticks);
}

std::uint16_t ReadTicks(std::uint8_t n) {
  const std::uint64_t elapsed = TheClock().NowMicros() - resetAt[n];
  const unsigned __int128 ticks = static_cast<unsigned __int128>(elapsed) * TickRateNumerator /
                                  (TickRateDenominator * 1000000u);
  return static_cast<std::uint16_t>(ticks);
}

std::uint16_t ElapsedSeconds(std::uint8_t n) {
  return static_cast<std::uint16_t>(ReadTicks(n) / TicksPerSecond);
}

void WakeAtTicks(std::uint8_t n, std::uint16_t ticks) {
  wakeTicks[n] = ticks;
}

void ClearWakes() {
  for (auto& w : wakeTicks) w = NoMark;
}

std::uint64_t NextWakeMicros() {
  std::uint64_t next = NoWake;
  for (int n = 0; n < CounterCount; ++n)
    if (wakeTicks[n] != NoMark)
      next = std::min(next, resetAt[n] + TicksToMicros(static_cast<std::uint64_t>(wakeTicks[n])));
  return next;
}

std::uint64_t TicksDueMicros(std::uint8_t n, std::uint64_t ticks) {
  return resetAt[n] + TicksToMicros(ticks);
}

void SetCallDeadline(std::uint64_t micros) {
  callDeadline = micros;
}

std::uint64_t CallDeadlineMicros() {
  return callDeadline;
}

std::uint64_t CallTimeLeftUs() {
  if (callDeadline == NoWake) return NoTimeLimit;
  const std::uint64_t now = TheClock().NowMicros();
  return now < callDeadline ? callDeadline - now : 0;
}

std::uint64_t TicksToMicros(std::uint64_t ticks) {
  const unsigned __int128 num =
      static_cast<unsigned __int128>(ticks) * TickRateDenominator * 1000000u;
  return static_cast<std::uint64_t>((num + TickRateNumerator - 1) / TickRateNumerator);
}

void ResetTickState() {
  for (auto& r : resetAt) r = 0;
  ClearWakes();
  callDeadline = NoWake;
  installed = false;
  previousExitProc = nullptr;
}

}  // namespace timing
