#include "sides/output.h"

#include <algorithm>

#include "line/fossil.h"
#include "line/serial_driver.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sides/hangup.h"
#include "text/short_text.h"
#include "text/text.h"
#include "timing/clock.h"
#include "timing/ticks.h"

namespace sides {

const std::array<std::string_view, 16> ForegroundCodes = {
    "[0;30m",   "[0;34m",   "[0;32m",   "[0;36m",   "[0;31m",   "[0;35m",   "[0;33m",   "[0;37m",
    "[0;1;30m", "[0;1;34m", "[0;1;32m", "[0;1;36m", "[0;1;31m", "[0;1;35m", "[0;1;33m", "[0;1;37m",
};

const std::array<std::string_view, 8> BackgroundCodes = {
    "[40m", "[44m", "[42m", "[46m", "[41m", "[45m", "[43m", "[47m",
};

namespace {

constexpr char Esc = 27;
constexpr std::uint64_t BitsPerByte = 10;  // start, eight data bits, stop
// The gap between two looks at a busy transmit side: the first soon after
// the busy answer (a code just sent is usually gone by then), then each
// twice the one before, up to the time its pending bytes need at the line's
// speed and at most LongestLookUs, so that a slow reader with a full queue
// costs two looks a second, not two hundred.
constexpr std::uint64_t ShortestLookUs = 5000;  // about a byte's time at 2400 bps
constexpr std::uint64_t LongestLookUs = 500000;
// How long a text waits for a transmit side on which nothing moves, before
// what it holds is purged; a line of the platform ends the call first, at
// its stall limit counted over the whole call.
constexpr std::uint64_t TextWaitUs = 300000000;
// The drain before the line is let go gives up sooner.
constexpr std::uint64_t DrainWaitUs = 3000000;
// Once the caller's minutes are over, a busy side gets this long more: the
// time-limit text itself goes out through such a wait.
constexpr std::uint64_t PastMinutesUs = 3000000;

std::uint64_t LookGapUs(std::uint8_t port, std::size_t pending, std::uint64_t longest) {
  const std::uint64_t speed =
      std::max<std::uint32_t>(line::TheSerialDriver().BitsPerSecond(port), 1);
  const std::uint64_t needUs = std::uint64_t{pending} * BitsPerByte * 1000000 / speed;
  return std::clamp(needUs, ShortestLookUs, longest);
}

// ESC and the code text, sent when the carrier is there.
void SendCode(std::uint8_t port, std::string_view code) {
  text::Text255 bytes;
  bytes += Esc;
  bytes += code;
  if (line::CarrierDetect(port)) SendBytes(port, bytes);
}

// The caller's time ran out while output waited for the caller: the
// time-limit text could not get through, so the line is dropped by what
// needs no bytes, and the call ends as a used-up budget does.
[[noreturn]] void EndHeldCall(std::uint8_t port) {
  line::PurgeOutput(port);
  DropLine(port);
  screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::TimeLimit);
}

// Waits while the driver says it is busy and its pending bytes go out; once
// nothing has moved for noMoveUs, what it holds is purged (a transmit side
// held off for good: a wedged modem's flow control). A driver that cannot
// count its bytes moves nothing it can show. With toDeadline, the end of
// the caller's minutes ends the call meanwhile, PastMinutesUs after it.
void WaitWhileBusy(std::uint8_t port, std::uint64_t noMoveUs, bool toDeadline) {
  if (!line::OutputBusy(port)) return;
  line::SerialDriver& driver = line::TheSerialDriver();
  timing::Clock& clock = timing::TheClock();
  const std::uint64_t start = clock.NowMicros();
  const std::uint64_t minutesEnd = timing::CallDeadlineMicros();
  const std::uint64_t deadline = !toDeadline || minutesEnd == timing::NoWake
                                     ? timing::NoWake
                                     : std::max(minutesEnd, start) + PastMinutesUs;
  std::size_t pending = driver.PendingOutput(port);
  std::uint64_t movedAt = start;
  std::uint64_t longest = ShortestLookUs;
  // A plain sleep between the looks: the idle wait would return at once on
  // keys the caller typed ahead, and spin.
  for (bool busy = true; busy && line::CarrierDetect(port); busy = line::OutputBusy(port)) {
    const std::uint64_t now = clock.NowMicros();
    if (now >= deadline) EndHeldCall(port);
    if (now - movedAt >= noMoveUs) {
      line::PurgeOutput(port);
      return;
    }
    const std::uint64_t gap =
        std::min({LookGapUs(port, pending, longest), movedAt + noMoveUs - now, deadline - now});
    longest = std::min(longest * 2, LongestLookUs);
    screen::ConsoleDelay(static_cast<unsigned>((gap + 999) / 1000));
    const std::size_t left = driver.PendingOutput(port);
    if (left < pending) movedAt = clock.NowMicros();
    pending = left;
  }
}

}  // namespace

void DrainOutput(std::uint8_t port) {
  line::TheSerialDriver().Flush(port);
  WaitWhileBusy(port, DrainWaitUs, false);
}

void SendBytes(std::uint8_t port, std::string_view bytes) {
  line::WriteBlock(port, bytes);
}

void SendText(std::uint8_t port, std::string_view text) {
  if (line::FossilPresent() && line::CarrierDetect(port)) {
    // What the driver still holds (the tail of a screen file, the colour code
    // just sent) goes out first: discarding it would cut the caller's screen
    // short or leave a code half sent. Bytes it holds back for one write go
    // out before the text's in any case; a busy line is waited for while
    // its bytes move.
    WaitWhileBusy(port, TextWaitUs, true);
    SendBytes(port, text);
  }
  screen::ConsoleWrite(text);
}

void SendLine(std::uint8_t port, std::string_view text) {
  text::Text255 withEnd(text);
  withEnd += "\r\n";  // cut at 255: a full text loses its line end
  SendText(port, withEnd);
}

void SendGotoXY(std::uint8_t port, std::uint8_t x, std::uint8_t y) {
  text::Text255 code = "[";
  code += text::IntToText(y);
  code += ';';
  code += text::IntToText(x);
  code += 'H';
  SendCode(port, code);
  screen::ConsoleGotoXY(x, y);
}

void SendClearScreen(std::uint8_t port) {
  SendCode(port, "[2J");
  screen::ConsoleClear();
}

void SendForeground(std::uint8_t port, std::uint8_t colour) {
  if (colour < ForegroundCodes.size()) SendCode(port, ForegroundCodes[colour]);
  // Any number reaches the console: 16 and above set blink.
  screen::ConsoleSetForeground(colour);
}

void SendBackground(std::uint8_t port, std::uint8_t colour) {
  if (colour < BackgroundCodes.size()) SendCode(port, BackgroundCodes[colour]);
  screen::ConsoleSetBackground(colour);
}

}  // namespace sides
