// An ANSI screen shown on both sides, a piece at a time: each piece of the
// block the file reader holds, up to the end mark, is one batch of the
// local emulator and then one write to the caller as it is (unless
// LocalMode), so that no layer beneath takes a call per byte. The emulator
// has the piece first: while a slow line holds the door on a piece, the
// operator's screen shows what is on its way to the caller, not what went
// before it. A piece starts small and doubles up to a whole block while
// the line takes each at once (long writes, for a caller who reads flat
// out); one that held the door brings it back down, so that the operator
// is never far ahead of a slow caller.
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

#include <algorithm>
#include <memory>
#include <string>

#include "line/fossil.h"
#include "run/exit.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "text/ansi_reading.h"
#include "text/file_reader.h"
#include "timing/clock.h"

namespace sides {

namespace {

constexpr char EndOfText = 0x1A;
// How often the carrier is looked at while a file is sent.
constexpr std::uint64_t CarrierCheckUs = 100000;

// Looks at the carrier at most every CarrierCheckUs while the display runs,
// between blocks; a small file sends nothing but its bytes.
class CarrierWatch {
 public:
  explicit CarrierWatch(std::uint8_t port)
      : port_(port), lastUs_(line::LocalMode ? 0 : timing::TheClock().NowMicros()) {}
  void BlockSent() {
    if (line::LocalMode) return;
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
};

// The pieces' size, as the line takes them.
class Pieces {
 public:
  static constexpr std::size_t SmallBytes = 4096;
  // A write that took this long waited for the line.
  static constexpr std::uint64_t HeldUs = 5000;

  void Show(std::uint8_t port, std::string_view bytes) {
    // A UTF-8 line's encoder reads a piece as the emulator does: it takes
    // the emulator's reading instead of searching the piece again.
    if (!line::LocalMode && line::LineCharset == line::Charset::Utf8 && !reading_)
      reading_.reset(new text::AnsiReading);  // its parts left as they are until written
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, line::LocalMode ? bytes.size() : size_);
      bytes.remove_prefix(piece.size());
      screen::AnsiFeed(piece, reading_.get());
      if (line::LocalMode) continue;
      const std::uint64_t start = timing::TheClock().NowMicros();
      line::WriteBlock(port, piece, reading_.get());
      const bool held = timing::TheClock().NowMicros() - start >= HeldUs;
      size_ = held ? SmallBytes : std::min(size_ * 2, text::FileReader::BlockBytes);
    }
  }

 private:
  std::size_t size_ = SmallBytes;
  std::unique_ptr<text::AnsiReading> reading_;
};

}  // namespace

void ShowAnsiFile(std::uint8_t port, std::string_view path) {
  text::FileReader file(path);
  CarrierWatch carrier(port);
  Pieces pieces;
  // The first byte goes whatever it is; what reading past the end gives.
  bool first = true;
  for (;;) {
    const std::string_view ahead = file.Ahead();
    if (ahead.empty()) {
      if (first) pieces.Show(port, std::string_view(&EndOfText, 1));
      break;
    }
    const std::size_t mark = ahead.find(EndOfText, first ? 1 : 0);
    const std::string_view block = ahead.substr(0, mark);
    file.Skip(block.size());
    pieces.Show(port, block);
    first = false;
    if (mark != std::string_view::npos) break;
    carrier.BlockSent();
  }
}

}  // namespace sides
