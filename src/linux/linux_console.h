// The local console of the door on Linux: the terminal the door runs in.
//
// Screen: when stdout is a terminal, the console's 80x25 cells are mirrored
// onto the terminal's normal screen (rows 1-25, columns 1-80; a larger
// terminal shows them in its top-left corner, a smaller one the part that
// fits). Show only takes the changed cells in; the terminal is written when
// the program is about to wait (a pause hook of the waits) and otherwise
// FrameGapMs after the first change it has not shown, one write of the
// bytes that bring it from the last frame to the new one (terminal_frame.h),
// the colour and cursor state kept from frame to frame. The terminal's size is learnt at the start
// and on SIGWINCH; a new size repaints the whole frame.
//
// The terminal never holds the door: it is written through a non-blocking
// descriptor of its own, and a frame that cannot go out within
// TerminalWaitMs is dropped; the screen is then repainted whole once the
// terminal takes bytes again (the waits watch for that meanwhile). Bells go out at most one per
// BellGapMs. The door's screen stays on the terminal at the end; the SGR colours go back to normal
// and the cursor is shown again, within a bounded time.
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
#include "terminal/terminal_frame.h"

namespace screen {

class LinuxConsoleDevice : public ConsoleDevice {
 public:
  // How long an Escape waits for the rest of a key's sequence.
  static constexpr unsigned LoneEscapeMs = 50;
  // The longest the terminal is written without a pause, and how many
  // changes go by between looks at the clock for it.
  static constexpr unsigned FrameGapMs = 10;
  static constexpr unsigned ShowsPerClockLook = 16;
  // How long a frame may wait for a terminal that does not read.
  static constexpr unsigned TerminalWaitMs = 30;
  // How long the end waits for the last frame and the reset, each.
  static constexpr unsigned EndWaitMs = 100;
  // Bells closer together than this are left out.
  static constexpr unsigned BellGapMs = 250;
  // How often a run of writes looks for a break key typed meanwhile, and
  // how many writes with no wait between go by between looks at the clock.
  static constexpr unsigned BreakCheckGapMs = 5;
  static constexpr unsigned WritesPerBreakClockLook = 16;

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
  // No terminal on stdout, or it went away: nothing is shown again.
  bool Headless() const override { return !show_; }

  // The keyboard's descriptor for the idle wait; -1 while there are no keys.
  int KeyFd() const { return keys_ ? in_ : -1; }
  bool Showing() const { return show_; }
  // What has gone to the terminal: for the benchmarks and the log.
  struct Counts {
    std::uint64_t writes = 0;  // write() calls
    std::uint64_t bytes = 0;   // bytes they took
    std::uint64_t frames = 0;  // frames out in full
    std::uint64_t dropped = 0;
  };
  const Counts& Written() const { return counts_; }

  // Writes what changed since the last frame now (the pause hook does).
  void Flush();
  // SGR to normal, cursor shown, the terminal's settings as found.
  void Restore();

 private:
  enum class Sent { All, Dropped, Gone };
  Sent WriteBounded(std::string_view bytes, std::uint64_t waitUs, bool mayEnd);
  void SendFrame(bool mayEnd, std::uint64_t waitUs);
  void FrameOut(int sgr);
  void FrameDropped();
  // The terminal reads again: the waits stop watching it for room.
  void EndStall();
  void OpenWriteFd();
  void LearnSize();
  void GoHeadless();
  void TakeInput();
  void Decode(bool final);

  int in_;
  int out_;
  int writeFd_ = -1;  // out_, or a non-blocking descriptor of the same terminal
  bool ownWriteFd_ = false;
  int outFlags_ = -1;  // out_'s flags when O_NONBLOCK had to be set on it
  int pauseHook_ = 0;
  bool show_ = false;
  bool keys_ = false;
  bool rawSet_ = false;
  bool restored_ = false;
  bool flushing_ = false;
  termios saved_{};
  // What the terminal shows (when haveShown_) and what it is to show: the
  // cells of next_ from dirtyFirst_ to dirtyLast_ may differ from shown_.
  bool haveShown_ = false;
  terminal::TerminalFrame shown_;
  terminal::TerminalFrame next_;
  int dirtyFirst_ = -1;
  int dirtyLast_ = -1;
  bool stalled_ = false;  // a frame was dropped: repaint once the terminal takes bytes
  bool bellWanted_ = false;
  unsigned showsUnclocked_ = 0;                       // changes since the last frame
  std::uint64_t firstChangeUs_ = 0;                   // the first change since the last frame
  std::uint64_t breakCheckWait_ = ~std::uint64_t{0};  // the wait before the last clock look
  unsigned breakChecksUnclocked_ = 0;
  std::uint64_t lastBellUs_ = 0;
  bool rangBell_ = false;
  int columns_ = ScreenColumns;
  int rows_ = ScreenRows;
  Counts counts_;
  std::string pending_;  // typed bytes not yet decoded
  std::uint64_t pendingSinceUs_ = 0;
  std::uint64_t lastBreakCheckUs_ = 0;
  std::deque<std::uint8_t> queue_;  // decoded key codes
};

// The terminal as plain lines on three descriptors (stdin, stdout, stderr
// for --hash-password), read a byte at a time so that nothing past a line
// is taken from a pipe.
class LinuxPromptDevice : public PromptDevice {
 public:
  LinuxPromptDevice(int inFd, int outFd, int errFd) : in_(inFd), out_(outFd), err_(errFd) {}
  ~LinuxPromptDevice() override { EchoBack(false); }
  LinuxPromptDevice(const LinuxPromptDevice&) = delete;
  LinuxPromptDevice& operator=(const LinuxPromptDevice&) = delete;

  bool InputIsTerminal() override;
  Got ReadLine(char* bytes, std::size_t capacity, std::size_t& length, std::string& why) override;
  bool EchoOff(std::string& why) override;
  void EchoBack(bool dropTyped) override;
  bool WriteOut(std::string_view text, std::string& why) override;
  bool WriteError(std::string_view text) override;

 private:
  int in_, out_, err_;
  bool echoOff_ = false;
};

}  // namespace screen
