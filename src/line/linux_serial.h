// The serial driver of the door on Linux: COM1-COM4 are /dev/ttyS0-3.
//
// A port is opened on its first use (non-blocking, never as the controlling
// terminal) and put into raw 8-bit mode for the door's run: no echo, no
// CR/LF translation, no XON/XOFF, CLOCAL on (the carrier is read from the
// modem lines instead of the line hanging up under the door), the speed as
// found. Restore() puts back the settings found and closes the ports.
//
// Carrier is the modem's carrier-detect line. A line without modem-control
// lines (a pty, as a socat bridge puts at /dev/ttyS1) has carrier while its
// other end is open. A hung-up line, or a port that cannot be opened, has no
// carrier; the other calls on such a port do nothing.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <string>

#include "line/serial_driver.h"

namespace line {

class LinuxSerialDriver : public SerialDriver {
 public:
  static constexpr int PortCount = 4;

  // COM1-COM4 at /dev/ttyS0-3.
  LinuxSerialDriver();
  // One device path per port; an empty path is a port that cannot be opened.
  explicit LinuxSerialDriver(std::array<std::string, PortCount> paths);
  ~LinuxSerialDriver() override;
  LinuxSerialDriver(const LinuxSerialDriver&) = delete;
  LinuxSerialDriver& operator=(const LinuxSerialDriver&) = delete;

  // Asks about the port addressed last.
  bool Present() override;
  bool Carrier(std::uint8_t port) override;
  bool InputReady(std::uint8_t port) override;
  std::uint8_t Receive(std::uint8_t port) override;
  void Transmit(std::uint8_t port, std::uint8_t byte) override;
  bool OutputBusy(std::uint8_t port) override;
  void SetDtr(std::uint8_t port, bool raise) override;
  void PurgeOutput(std::uint8_t port) override;
  void PurgeInput(std::uint8_t port) override;

  // The port's descriptor once it is open, else -1 (never opens it).
  int Fd(std::uint8_t port) const;
  // True when a lost carrier shows as a poll event on the descriptor (a
  // pty's other end closing); false for a line with modem-control lines,
  // whose carrier must be read to be known.
  bool CarrierPollable(std::uint8_t port) const;
  // Puts back the line settings found and closes every port; the ports are
  // not opened again afterwards.
  void Restore();

 private:
  struct Port {
    std::string path;
    int fd = -1;
    bool tried = false;  // opened once, or failed to
    bool haveSaved = false;
    bool modemLines = false;  // carrier is the DCD line, read by ioctl
    termios saved{};
    // Bytes read ahead of Receive, so that InputReady can answer.
    std::array<std::uint8_t, 256> ahead{};
    std::size_t aheadStart = 0;
    std::size_t aheadEnd = 0;
  };

  Port* Use(std::uint8_t port);  // opens lazily; nullptr when not usable
  bool Open(Port& p);
  bool FillAhead(Port& p);
  bool HasCarrier(Port& p);

  std::array<Port, PortCount> ports_;
  int lastPort_ = -1;
  bool restored_ = false;
};

}  // namespace line
