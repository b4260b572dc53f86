#include "line/fossil.h"

#include <stdexcept>

#include "line/line_input.h"
#include "line/serial_driver.h"
#include "line/utf8_output.h"

namespace line {

std::uint8_t CommPort = 0;
bool LocalMode = false;
Charset LineCharset = Charset::Cp437;

namespace {
SerialDriver* current = nullptr;
Utf8Encoder encoder;
}  // namespace

void SetLineCharset(Charset charset) {
  LineCharset = charset;
  encoder.Reset();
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
  return !LocalMode && InputKeyReady(port);
}
std::uint8_t ReadChar(std::uint8_t port) {
  return TakeInputKey(port);
}
void WriteChar(std::uint8_t port, std::uint8_t byte) {
  SerialDriver& driver = TheSerialDriver();
  if (LineCharset == Charset::Cp437) {
    driver.Transmit(port, byte);
    return;
  }
  for (char c : encoder.Encode(byte)) driver.Transmit(port, static_cast<std::uint8_t>(c));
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
  DropLineInput();
}

void ResetLineState() {
  CommPort = 0;
  LocalMode = false;
  SetLineCharset(Charset::Cp437);
  ResetLineInput();
}

}  // namespace line
