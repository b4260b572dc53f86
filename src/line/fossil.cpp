#include "line/fossil.h"

#include <stdexcept>

#include "line/serial_driver.h"

namespace line {

std::uint8_t CommPort = 0;
bool LocalMode = false;

namespace {
SerialDriver* current = nullptr;
}

void InstallSerialDriver(SerialDriver* driver) {
  current = driver;
}

SerialDriver& TheSerialDriver() {
  if (current == nullptr) throw std::logic_error("no serial driver installed");
  return *current;
}

bool FossilPresent() {
  return TheSerialDriver().Present();
}
bool CarrierDetect(std::uint8_t port) {
  return TheSerialDriver().Carrier(port);
}
bool CharReady(std::uint8_t port) {
  return !LocalMode && TheSerialDriver().InputReady(port);
}
std::uint8_t ReadChar(std::uint8_t port) {
  return TheSerialDriver().Receive(port);
}
void WriteChar(std::uint8_t port, std::uint8_t byte) {
  TheSerialDriver().Transmit(port, byte);
}
bool OutputBusy(std::uint8_t port) {
  return TheSerialDriver().OutputBusy(port);
}
void SetDtr(std::uint8_t port, bool raise) {
  TheSerialDriver().SetDtr(port, raise);
}
void PurgeOutput(std::uint8_t port) {
  TheSerialDriver().PurgeOutput(port);
}
void PurgeInput(std::uint8_t port) {
  TheSerialDriver().PurgeInput(port);
}

void ResetLineState() {
  CommPort = 0;
  LocalMode = false;
}

}  // namespace line
