#include "input/keys.h"

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sides/hangup.h"
#include "sides/output.h"
#include "timing/ticks.h"
#include "timing/timeslice.h"

namespace input {

namespace {

constexpr std::uint8_t InactivityCounter = 1;
constexpr std::uint8_t MinuteCounter = 2;
constexpr std::uint16_t SecondsPerMinute = 60;
constexpr std::uint16_t InactivitySeconds = 300;
constexpr std::uint16_t MinuteStepTicks = SecondsPerMinute * timing::TicksPerSecond;
constexpr std::uint16_t InactivityTicks = (InactivitySeconds + 1) * timing::TicksPerSecond;

MinutesLeftShow minutesLeftShow = nullptr;

constexpr std::uint8_t LightRed = 12;
constexpr std::string_view TimeLimitText = "Sorry, daily timelimit exceeded -- call back tomorrow!";
constexpr std::string_view InactivityText = "\n\rInactivity timeout! See you later dude..";

// The releases of the loop sleep until a key, a line event, or the moment a
// check of the loop can change its answer by time alone: the minute step or
// the inactivity limit. A budget of 0 ends the first pass, so nothing is
// worth sleeping for then.
void MarkWaitDeadlines(std::uint16_t minutes) {
  timing::WakeAtTicks(MinuteCounter, minutes == 0 ? 0 : MinuteStepTicks);
  timing::WakeAtTicks(InactivityCounter, InactivityTicks);
}

}  // namespace

std::uint8_t GetKeyTimed(std::uint8_t port, std::uint16_t minutes) {
  timing::ResetTicks(InactivityCounter);
  timing::ResetTicks(MinuteCounter);
  MarkWaitDeadlines(minutes);
  for (;;) {
    // A key that waits is taken before any limit is looked at.
    if (screen::ConsoleKeyPressed() || line::CharReady(port)) break;
    timing::ReleaseTimeSlice();

    // From 60 on, not only at 60: a stall across the step (the process
    // stopped, the machine busy) still counts the minute.
    if (timing::ElapsedSeconds(MinuteCounter) >= SecondsPerMinute) {
      --minutes;
      timing::ResetTicks(MinuteCounter);
      if (minutesLeftShow) minutesLeftShow(minutes);
    }

    if (!line::LocalMode && !line::CarrierDetect(port))
      screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::CarrierLost);

    if (minutes == 0) {
      sides::SendForeground(port, LightRed);
      sides::SendLine(port, TimeLimitText);
      if (!line::LocalMode) sides::HangUp(port);
      screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::TimeLimit);
    }

    if (timing::ElapsedSeconds(InactivityCounter) > InactivitySeconds) {
      sides::SendText(port, InactivityText);
      if (!line::LocalMode) sides::HangUp(port);
      screen::ConsoleEndCall(run::ExitInactivity, run::EndCause::Inactivity);
    }

    timing::ReleaseTimeSlice();
  }
  timing::ClearWakes();
  // The caller's byte first; a local key then stays for the next wait.
  if (line::LocalMode) return screen::ConsoleReadKey();
  if (line::CharReady(port)) return line::ReadChar(port);
  return screen::ConsoleReadKey();
}

void ShowMinutesLeftWith(MinutesLeftShow show) {
  minutesLeftShow = show;
}

void ResetKeysState() {
  minutesLeftShow = nullptr;
}

std::uint8_t GetKey(std::uint8_t port, std::uint16_t minutes) {
  const std::uint8_t key = GetKeyTimed(port, minutes);
  if (key != 0) return key;
  // An extended key: its second byte is consumed and the key comes out as 0,
  // whatever that byte is, so that no extended key types a character.
  GetKeyTimed(port, minutes);
  return 0;
}

}  // namespace input
