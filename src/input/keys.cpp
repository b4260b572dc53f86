#include "input/keys.h"

#include <algorithm>

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sides/hangup.h"
#include "sides/output.h"
#include "timing/clock.h"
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
// While keys keep coming, how often the carrier is still looked at.
constexpr std::uint64_t CarrierLookUs = 500000;

MinutesLeftShow minutesLeftShow = nullptr;

// The call's minutes: the first key wait starts the minute clock (tick
// counter 2) with its budget, and every later wait counts on from there.
struct CallClock {
  bool started = false;
  bool begun = false;  // BeginCall marked the dialogue's start
  std::uint64_t begunUs = 0;
  std::uint16_t minutes = 0;          // the budget left
  std::uint64_t carrierLookedUs = 0;  // the key wait's latest look at the carrier
};
CallClock call;

constexpr std::uint8_t LightRed = 12;
constexpr std::string_view TimeLimitText = "Sorry, daily timelimit exceeded -- call back tomorrow!";
constexpr std::string_view InactivityText = "\n\rInactivity timeout! See you later dude..";

std::uint64_t Now() {
  return timing::TheClock().NowMicros();
}

// The end of the budget, for the waits that output makes meanwhile.
void MarkCallDeadline() {
  timing::SetCallDeadline(
      timing::TicksDueMicros(MinuteCounter, std::uint64_t{call.minutes} * MinuteStepTicks));
}

// Whole minute steps between the dialogue's start and the first wait (an
// intro read slowly) are the call's too: they are taken off the budget, so
// the call cannot get its minutes twice. Less than a step changes nothing.
std::uint16_t StepsBeforeTheFirstWait() {
  if (!call.begun) return 0;
  const std::uint64_t step = timing::TicksToMicros(MinuteStepTicks);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>((Now() - call.begunUs) / step, 0xFFFF));
}

void StartCallClock(std::uint16_t minutes) {
  if (call.started) return;
  call.started = true;
  const std::uint16_t spent = std::min(StepsBeforeTheFirstWait(), minutes);
  call.minutes = static_cast<std::uint16_t>(minutes - spent);
  call.carrierLookedUs = Now();
  timing::ResetTicks(MinuteCounter);
  MarkCallDeadline();
  if (spent > 0 && minutesLeftShow) minutesLeftShow(call.minutes);
}

// The releases of the loop sleep until a key, a line event, or the moment a
// check of the loop can change its answer by time alone: the minute step or
// the inactivity limit. A budget of 0 ends the first pass, so nothing is
// worth sleeping for then.
void MarkWaitDeadlines() {
  timing::WakeAtTicks(MinuteCounter, call.minutes == 0 ? 0 : MinuteStepTicks);
  timing::WakeAtTicks(InactivityCounter, InactivityTicks);
}

// From 60 on, not only at 60: a step found late (the process stopped, the
// door busy between two waits) still counts the minute, and the clock moves
// on by one step, so the time past it stays counted. True when a step was
// due; a budget already at 0 has no step left to take.
bool TakeMinuteStep() {
  if (timing::ElapsedSeconds(MinuteCounter) < SecondsPerMinute) return false;
  if (call.minutes == 0) return true;
  --call.minutes;
  timing::AdvanceTicks(MinuteCounter, MinuteStepTicks);
  MarkCallDeadline();
  if (minutesLeftShow) minutesLeftShow(call.minutes);
  return true;
}

void CheckCarrier(std::uint8_t port) {
  call.carrierLookedUs = Now();
  if (!line::LocalMode && !line::CarrierDetect(port))
    screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::CarrierLost);
}

[[noreturn]] void EndOnBudget(std::uint8_t port) {
  sides::SendForeground(port, LightRed);
  sides::SendLine(port, TimeLimitText);
  if (!line::LocalMode) sides::HangUp(port);
  screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::TimeLimit);
}

void CheckInactivity(std::uint8_t port) {
  if (timing::ElapsedSeconds(InactivityCounter) <= InactivitySeconds) return;
  sides::SendText(port, InactivityText);
  if (!line::LocalMode) sides::HangUp(port);
  screen::ConsoleEndCall(run::ExitInactivity, run::EndCause::Inactivity);
}

// With a key waiting, what has come due by time alone is looked at all the
// same: a minute step and the carrier, so that keys that keep coming cannot
// hold the call past its minutes or a hang-up.
bool DueWithAKeyWaiting() {
  return timing::ElapsedSeconds(MinuteCounter) >= SecondsPerMinute ||
         (!line::LocalMode && Now() - call.carrierLookedUs >= CarrierLookUs);
}

}  // namespace

std::uint8_t GetKeyTimed(std::uint8_t port, std::uint16_t minutes) {
  StartCallClock(minutes);
  timing::ResetTicks(InactivityCounter);
  MarkWaitDeadlines();
  for (;;) {
    run::CheckBreak();
    // A key that waits is taken before any limit that is not yet due.
    const bool keyWaiting = screen::ConsoleKeyPressed() || line::CharReady(port);
    if (keyWaiting && !DueWithAKeyWaiting()) break;
    // A caller already gone (seen by the wait before this one) ends the
    // call before any sleep.
    if (!keyWaiting) {
      CheckCarrier(port);
      timing::ReleaseTimeSlice();
    }

    const bool stepDue = TakeMinuteStep();
    if (!keyWaiting || Now() - call.carrierLookedUs >= CarrierLookUs) CheckCarrier(port);
    // With a key waiting the budget ends the call only at a step: the key
    // that waits at a budget of 0 is still taken.
    if (call.minutes == 0 && (!keyWaiting || stepDue)) EndOnBudget(port);
    if (keyWaiting) break;
    CheckInactivity(port);

    timing::ReleaseTimeSlice();
  }
  timing::ClearWakes();
  // The caller's byte first; a local key then stays for the next wait.
  if (line::LocalMode) return screen::ConsoleReadKey();
  if (line::CharReady(port)) return line::ReadChar(port);
  return screen::ConsoleReadKey();
}

void BeginCall(std::uint16_t minutes) {
  if (call.started) return;
  call.begun = true;
  call.begunUs = Now();
  timing::SetCallDeadline(Now() + timing::TicksToMicros(std::uint64_t{minutes} * MinuteStepTicks));
}

void ShowMinutesLeftWith(MinutesLeftShow show) {
  minutesLeftShow = show;
}

void ResetKeysState() {
  minutesLeftShow = nullptr;
  call = CallClock{};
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
