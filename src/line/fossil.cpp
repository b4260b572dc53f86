#include "line/fossil.h"

#include <stdexcept>
#include <string>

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
std::string encoded;  // a UTF-8 line's bytes for one write, its room kept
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
  driver.Transmit(port, encoder.Encode(byte));
}
void WriteBlock(std::uint8_t port, std::string_view bytes, const text::AnsiReading* reading) {
  if (bytes.empty()) return;
  SerialDriver& driver = TheSerialDriver();
  if (LineCharset == Charset::Cp437) {
    driver.Transmit(port, bytes);
    return;
  }
  encoded.clear();
  if (reading != nullptr)
    encoder.Encode(bytes, *reading, encoded);
  else
    encoder.Encode(bytes, encoded);
  driver.Transmit(port, encoded);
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
