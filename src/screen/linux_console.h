// The local console of the door on Linux: the terminal the door runs in.
//
// Screen: when stdout is a terminal, the console's 80x25 cells are mirrored
// onto the terminal's normal screen (rows 1-25, columns 1-80; a larger
// terminal shows them in its top-left corner, a smaller one the part that
// fits) in one write per Show, sending only the cells that changed since the
// last frame (terminal_frame.h). The door's screen stays on the terminal at
// the end; the SGR colours go back to normal, the cursor is shown again.
//
// Keyboard: when stdin is a terminal it is put into raw mode (no echo, no
// signals from keys, so Ctrl-C arrives as 3; no CR/LF translation; no
// XON/XOFF, so Ctrl-S and Ctrl-Q arrive as keys). Keys arrive as a PC's
// BIOS gives them (terminal_keys.h); an Escape with nothing after it within
// 50 ms is a lone Escape, 27. Enter arrives as 13.
//
// Headless: with no terminal on stdout nothing is shown, with none on stdin
// no key ever waits. When the terminal goes away under the door (a read or
// write fails with EIO or EBADF, or stdin reports a hang-up) the console
// goes on headless, quietly. The settings found are restored at the end.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console_device.h"
#include "screen/terminal_frame.h"

namespace screen {

class LinuxConsoleDevice : public ConsoleDevice {
 public:
  // How long an Escape waits for the rest of a key's sequence.
  static constexpr unsigned LoneEscapeMs = 50;

  // A terminal smaller than 80x25 is told so on errFd.
  LinuxConsoleDevice(int inFd = STDIN_FILENO, int outFd = STDOUT_FILENO, int errFd = STDERR_FILENO);
  ~LinuxConsoleDevice() override;
  LinuxConsoleDevice(const LinuxConsoleDevice&) = delete;
  LinuxConsoleDevice& operator=(const LinuxConsoleDevice&) = delete;

  void Show(const ConsoleView& view) override;
  void Bell() override;
  bool KeyWaiting() override;
  std::uint8_t ReadKey() override;
  bool TakeBreakKey() override;

  // The keyboard's descriptor for the idle wait; -1 while there are no keys.
  int KeyFd() const { return keys_ ? in_ : -1; }
  bool Showing() const { return show_; }
  // SGR to normal, cursor shown, the terminal's settings as found.
  void Restore();

 private:
  bool WriteAll(std::string_view bytes, bool mayEnd);
  void GoHeadless();
  void TakeInput();
  void Decode(bool final);

  int in_;
  int out_;
  bool show_ = false;
  bool keys_ = false;
  bool rawSet_ = false;
  bool restored_ = false;
  termios saved_{};
  bool haveLast_ = false;
  TerminalFrame last_;
  int columns_ = ScreenColumns;
  int rows_ = ScreenRows;
  std::string pending_;  // typed bytes not yet decoded
  std::uint64_t pendingSinceUs_ = 0;
  std::deque<std::uint8_t> queue_;  // decoded key codes
};

}  // namespace screen
