// A tty as the caller's line: a serial port (/dev/ttyS1, /dev/ttyUSB0), a
// pty (a virtual modem, a socat bridge) or the tty the door was started on.
//
// While the door runs the line is raw and 8-bit clean: no echo, no CR/LF
// translation, no XON/XOFF, CLOCAL on (the carrier is read from the modem
// lines instead of the line hanging up under the door), the speed as found;
// the descriptor is non-blocking. Restore() puts back the settings and the
// descriptor's flags found and closes a device the door opened itself.
//
// The hang-up is the modem's (a DTR pulse, then AT commands) only where a
// modem may be: a device the door opened, a drop file's serial line; a tty
// handed over on stdio or by descriptor is let go without them.
//
// Carrier is the modem's carrier-detect line; a line without modem-control
// lines (a pty) has carrier while its other end is open, and its loss shows
// as a poll event. Output busy is the kernel's output queue (TIOCOUTQ), which
// a pty does not keep (its TIOCOUTQ is always 0: what it takes is at once in
// its master's input); the line's speed is its output speed.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "linux/fd_line.h"

namespace line {

// True when fd is a terminal that has been hung up (a pty whose far end
// closed, a tty vhangup'd): it answers no terminal call but with EIO.
bool TtyHungUp(int fd);

class TtyLine : public FdLine {
 public:
  // Opens the device (non-blocking, never as the controlling terminal);
  // nullptr with the reason in failure when it cannot be opened or is no tty.
  static std::unique_ptr<TtyLine> Open(const std::string& path, const Settings& settings,
                                       std::string& failure);
  // A tty the door was given open (stdin, an inherited descriptor): used
  // and put back as found, not closed.
  static std::unique_ptr<TtyLine> Adopt(int fd, const Settings& settings, std::string& failure);
  ~TtyLine() override;

  std::string Kind() const override { return "tty " + path_; }
  // For the program the caller is handed on to: Restore leaves a device
  // the door opened itself open, blocking, its settings as found, and the
  // descriptor is returned; -1 for a tty the door was given (it stays).
  int KeepOpen();

 protected:
  ssize_t ReadSome(char* buffer, std::size_t size) override;
  ssize_t WriteSome(const char* bytes, std::size_t size) override;
  bool KindCarrier() override;
  std::size_t KernelQueued() override;
  void KindPurgeOutput() override;
  void KindPurgeInput() override;
  void KindDtr(bool raise) override;
  std::uint32_t KindBitsPerSecond() override;
  bool KindCarrierPollable() const override { return !modemLines_; }
  bool KindQueuesOutput() const override { return !pty_; }
  // A line without a modem is dropped by letting it go: no DTR pulse, no
  // AT commands; nothing more is sent and the settings are put back.
  bool KindDisconnect() override { return !modem_; }
  void KindRestore() override;

 private:
  TtyLine(int fd, bool owned, std::string path, const Settings& settings);
  bool TakeOver(std::string& failure);

  const bool owned_;
  const bool modem_;
  const std::string path_;
  bool modemLines_ = false;   // carrier is the DCD line, read by ioctl
  bool pty_ = false;          // a pty's slave side: no output queue of its own
  bool controlling_ = false;  // the line is the door's controlling terminal
  bool keepOpen_ = false;     // KeepOpen: not closed by Restore
  termios saved_{};
  int savedFlags_ = -1;
  std::uint32_t bitsPerSecond_ = DefaultBitsPerSecond;
};

}  // namespace line
