// The serial driver beneath the door's line operations. One call of the
// door is one call here; a run of bytes to send is one call for the run,
// not one per byte (a screen file goes out a block at a time). The Linux
// drivers (one per kind of line: a tty or pty, a stream socket) are the
// product; the simulated PC of the tests has a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace line {

// The speed assumed for a line that has none of its own (a socket).
inline constexpr std::uint32_t DefaultBitsPerSecond = 115200;

class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  virtual bool Present() = 0;                           // a driver is there for the line
  virtual bool Carrier(std::uint8_t port) = 0;          // carrier detect
  virtual bool InputReady(std::uint8_t port) = 0;       // a received byte waits
  virtual std::uint8_t Receive(std::uint8_t port) = 0;  // takes one received byte
  // Sends the bytes in order; waits until the driver has taken them all.
  virtual void Transmit(std::uint8_t port, std::string_view bytes) = 0;
  void Transmit(std::uint8_t port, std::uint8_t byte) {
    const auto c = static_cast<char>(byte);
    Transmit(port, std::string_view(&c, 1));
  }
  virtual bool OutputBusy(std::uint8_t port) = 0;  // transmit side not yet empty
  virtual void SetDtr(std::uint8_t port, bool raise) = 0;
  virtual void PurgeOutput(std::uint8_t port) = 0;  // pending transmit data discarded
  virtual void PurgeInput(std::uint8_t port) = 0;   // pending received data discarded

  // Hands what the driver holds back for one write to the line at once, as
  // far as the line takes it: before a wait for the transmit side to empty.
  virtual void Flush(std::uint8_t) {}
  // How many bytes the transmit side still holds, as far as it can tell.
  virtual std::size_t PendingOutput(std::uint8_t) { return 0; }
  // The line's speed, for the time its pending bytes need to go out.
  virtual std::uint32_t BitsPerSecond(std::uint8_t) { return DefaultBitsPerSecond; }
  // True when a lost carrier shows as a poll event on the line's
  // descriptor (a pty's or a socket's peer going away); false when the
  // carrier has to be read to be known (a UART's DCD).
  virtual bool CarrierPollable(std::uint8_t) const { return false; }
  // Drops the call without a modem (a socket: shut down) and returns true;
  // false when the line has a modem to hang up (DTR, then AT commands).
  virtual bool Disconnect(std::uint8_t) { return false; }
  // True when the driver itself makes a line end's two bytes (CR LF, CR
  // NUL) one CR, as telnet does: the keys above it take a CR as it comes.
  virtual bool JoinsLineEnds(std::uint8_t) const { return false; }
};

void InstallSerialDriver(SerialDriver* driver);
SerialDriver& TheSerialDriver();

// A driver with no line behind it: no carrier, every call does nothing.
class AbsentLine : public SerialDriver {
 public:
  bool Present() override { return false; }
  bool Carrier(std::uint8_t) override { return false; }
  bool InputReady(std::uint8_t) override { return false; }
  std::uint8_t Receive(std::uint8_t) override { return 0; }
  using SerialDriver::Transmit;
  void Transmit(std::uint8_t, std::string_view) override {}
  bool OutputBusy(std::uint8_t) override { return false; }
  void SetDtr(std::uint8_t, bool) override {}
  void PurgeOutput(std::uint8_t) override {}
  void PurgeInput(std::uint8_t) override {}
};

}  // namespace line
