// The serial driver beneath the door's nine line operations. One call of
// the door is one call here. The Linux driver (termios on /dev/ttyS0-3) is
// the product; the simulated PC of the tests has a scripted one.
#pragma once

#include <cstdint>

namespace line {

class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  virtual bool Present() = 0;                          // a driver is there for the line
  virtual bool Carrier(std::uint8_t port) = 0;         // carrier detect
  virtual bool InputReady(std::uint8_t port) = 0;      // a received byte waits
  virtual std::uint8_t Receive(std::uint8_t port) = 0; // takes one received byte
  virtual void Transmit(std::uint8_t port, std::uint8_t byte) = 0;  // waits until taken
  virtual bool OutputBusy(std::uint8_t port) = 0;      // transmit side not yet empty
  virtual void SetDtr(std::uint8_t port, bool raise) = 0;
  virtual void PurgeOutput(std::uint8_t port) = 0;     // pending transmit data discarded
  virtual void PurgeInput(std::uint8_t port) = 0;      // pending received data discarded
};

void InstallSerialDriver(SerialDriver* driver);
SerialDriver& TheSerialDriver();

}  // namespace line
