#include "line/hangup.h"

#include <string_view>

#include "line/fossil.h"
#include "line/output.h"
#include "line/serial_driver.h"
#include "screen/console.h"

namespace line {

namespace {

constexpr int Attempts = 3;
constexpr unsigned DtrPulseMs = 1000;
constexpr unsigned ModemWaitMs = 3000;

void SendBytes(std::uint8_t port, std::string_view bytes) {
  for (char c : bytes) WriteChar(port, static_cast<std::uint8_t>(c));
}

void HangUpModem(std::uint8_t port) {
  SetDtr(port, false);
  screen::ConsoleDelay(DtrPulseMs);
  SetDtr(port, true);
  if (!CarrierDetect(port)) return;
  for (int attempt = 1; attempt <= Attempts; ++attempt) {
    SendBytes(port, "+++");
    screen::ConsoleDelay(ModemWaitMs);
    SendBytes(port, "ATH0\n\r");  // LF before CR
    screen::ConsoleDelay(ModemWaitMs);
    if (!CarrierDetect(port)) break;
  }
}

}  // namespace

void HangUp(std::uint8_t port) {
  // What the caller is still to see (the failure screen, the time-limit or
  // inactivity text) goes out before the line is dropped.
  DrainOutput(port);
  // A line without a modem (a socket) is dropped by the driver itself.
  if (!TheSerialDriver().Disconnect(port)) HangUpModem(port);
  if (!CarrierDetect(port)) screen::ConsoleClear();
}

}  // namespace line
