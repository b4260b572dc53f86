#include "sides/output.h"

#include <algorithm>

#include "line/fossil.h"
#include "line/serial_driver.h"
#include "screen/console.h"
#include "text/short_text.h"
#include "text/text.h"
#include "timing/clock.h"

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
constexpr unsigned DrainPollMs = 5;  // about a byte's time at 2400 bps
constexpr std::uint64_t DrainMarginUs = 3000000;
constexpr std::uint64_t BitsPerByte = 10;  // start, eight data bits, stop

// How long the transmit side may take to send what it holds: the time the
// bytes need at the line's speed, and a margin.
std::uint64_t DrainLimitUs(std::uint8_t port) {
  line::SerialDriver& driver = line::TheSerialDriver();
  const std::uint64_t bits = std::uint64_t{driver.PendingOutput(port)} * BitsPerByte;
  const std::uint64_t speed = std::max<std::uint32_t>(driver.BitsPerSecond(port), 1);
  return bits * 1000000 / speed + DrainMarginUs;
}

// ESC and the code text, sent when the carrier is there.
void SendCode(std::uint8_t port, std::string_view code) {
  text::Text255 bytes;
  bytes += Esc;
  bytes += code;
  if (line::CarrierDetect(port)) SendBytes(port, bytes);
}

// Waits while the driver says it is busy.
void WaitWhileBusy(std::uint8_t port) {
  if (!line::OutputBusy(port)) return;
  const std::uint64_t start = timing::TheClock().NowMicros();
  const std::uint64_t limit = DrainLimitUs(port);
  // A plain sleep between the looks: the idle wait would return at once on
  // keys the caller typed ahead, and spin.
  for (bool busy = true; busy && line::CarrierDetect(port); busy = line::OutputBusy(port)) {
    if (timing::TheClock().NowMicros() - start >= limit) {
      line::PurgeOutput(port);  // held off for good (a wedged modem's flow control)
      return;
    }
    screen::ConsoleDelay(DrainPollMs);
  }
}

}  // namespace

void DrainOutput(std::uint8_t port) {
  line::TheSerialDriver().Flush(port);
  WaitWhileBusy(port);
}

void SendBytes(std::uint8_t port, std::string_view bytes) {
  for (char c : bytes) line::WriteChar(port, static_cast<std::uint8_t>(c));
}

void SendText(std::uint8_t port, std::string_view text) {
  if (line::FossilPresent() && line::CarrierDetect(port)) {
    // What the driver still holds (the tail of a screen file, the colour code
    // just sent) goes out first: discarding it would cut the caller's screen
    // short or leave a code half sent. Bytes it holds back for one write go
    // out before the text's in any case; a busy line is waited for.
    WaitWhileBusy(port);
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
