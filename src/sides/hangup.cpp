#include "sides/hangup.h"

#include <string_view>

#include "line/fossil.h"
#include "line/serial_driver.h"
#include "screen/console.h"
#include "sides/output.h"

namespace sides {

namespace {

constexpr int Attempts = 3;
constexpr unsigned DtrPulseMs = 1000;
constexpr unsigned ModemWaitMs = 3000;

void PulseDtr(std::uint8_t port) {
  line::SetDtr(port, false);
  screen::ConsoleDelay(DtrPulseMs);
  line::SetDtr(port, true);
}

void HangUpModem(std::uint8_t port) {
  PulseDtr(port);
  if (!line::CarrierDetect(port)) return;
  for (int attempt = 1; attempt <= Attempts; ++attempt) {
    SendBytes(port, "+++");
    screen::ConsoleDelay(ModemWaitMs);
    SendBytes(port, "ATH0\n\r");  // LF before CR
    screen::ConsoleDelay(ModemWaitMs);
    if (!line::CarrierDetect(port)) break;
  }
}

}  // namespace

void HangUp(std::uint8_t port) {
  // What the caller is still to see (the failure screen, the time-limit or
  // inactivity text) goes out before the line is dropped.
  DrainOutput(port);
  // A line without a modem (a socket) is dropped by the driver itself.
  if (!line::TheSerialDriver().Disconnect(port)) HangUpModem(port);
  if (!line::CarrierDetect(port)) screen::ConsoleClear();
}

void DropLine(std::uint8_t port) {
  if (!line::TheSerialDriver().Disconnect(port)) PulseDtr(port);
}

bool DropLineWithoutModem(std::uint8_t port) {
  return line::TheSerialDriver().Disconnect(port);
}

}  // namespace sides
