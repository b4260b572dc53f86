// An ANSI screen shown on both sides: each byte goes to the caller as it is
// (unless LocalMode) and then to the local emulator.
//
// The end rule: a byte is read before any end test, and the display stops
// when the file has no further byte or its next byte is 0x1A, which is left
// unread. So the first byte always goes out, 0x1A included; the first 0x1A
// after it and all behind it (a SAUCE record, say) are never read; and an
// empty file, or one that cannot be opened or read, passes one 0x1A. A read
// failure part-way through ends the display as the file's end would.
//
// The file comes through the door's file reader: only a regular file is
// read (anything else shows as an empty one), and a break from the
// operating system ends the program in the middle of any file. A file may
// be of any size, so the display watches the carrier as every wait does: a
// carrier lost while it sends ends the call at once with ExitTimeLimit.
#include "sides/ansi_file.h"

#include <string>

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "text/file_reader.h"
#include "timing/clock.h"

namespace sides {

namespace {

constexpr std::uint8_t EndOfText = 0x1A;
// How often the carrier is looked at while a file is sent, and how many
// bytes go by between looks at the clock.
constexpr std::uint64_t CarrierCheckUs = 100000;
constexpr unsigned ClockCheckBytes = 64;

// Looks at the carrier at most every CarrierCheckUs while the display runs;
// a small file sends nothing but its bytes.
class CarrierWatch {
 public:
  explicit CarrierWatch(std::uint8_t port)
      : port_(port), lastUs_(line::LocalMode ? 0 : timing::TheClock().NowMicros()) {}
  void ByteSent() {
    if (line::LocalMode || ++bytes_ % ClockCheckBytes != 0) return;
    const std::uint64_t now = timing::TheClock().NowMicros();
    if (now - lastUs_ < CarrierCheckUs) return;
    lastUs_ = now;
    // As a key wait ends on a lost carrier.
    if (!line::CarrierDetect(port_))
      screen::ConsoleEndCall(run::ExitTimeLimit, run::EndCause::CarrierLost);
  }

 private:
  std::uint8_t port_;
  std::uint64_t lastUs_;
  unsigned bytes_ = 0;
};

void ShowByte(std::uint8_t port, std::uint8_t byte) {
  if (!line::LocalMode) line::WriteChar(port, byte);
  screen::AnsiFeed(byte);
}

}  // namespace

void ShowAnsiFile(std::uint8_t port, std::string_view path) {
  text::FileReader file(path);
  CarrierWatch carrier(port);
  std::uint8_t byte = EndOfText;  // what reading past the end gives
  if (file.Peek(byte)) file.Skip();
  for (;;) {
    ShowByte(port, byte);
    carrier.ByteSent();
    if (!file.Peek(byte) || byte == EndOfText) break;
    file.Skip();
  }
}

}  // namespace sides
