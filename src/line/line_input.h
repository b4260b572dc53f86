// The caller's keys as the door takes them, between the driver's received
// bytes and CharReady / ReadChar:
//
//   - on a UTF-8 line the bytes are decoded (Utf8KeyDecoder);
//   - an Enter is a key as soon as its CR is read. A LF or NUL after it is
//     the rest of that Enter and is dropped when it comes: when it is read
//     within EnterTailUs of the CR, or is the first byte the line has had
//     since the CR (it waited while the door was busy). A line that makes
//     a line end one CR itself (telnet: SerialDriver::JoinsLineEnds) drops
//     nothing here;
//   - a terminal's cursor-position report, ESC [ row ; column R, is no key:
//     it is taken out and kept for the door's charset probe. Nothing that
//     is or begins like one becomes keys, whatever the length of its
//     numbers and however slowly its pieces come: its start is dropped
//     when a byte cuts it short, and another ESC [ sequence (an arrow key)
//     is one ESC key. A lone ESC is a key once ReportSettleUs have passed
//     without the rest.
//
// Why: a Linux client's Enter is CR LF or CR NUL when the line is no telnet
// line; a second key there would be taken as the success screen's "press
// any key", and waiting for it would hold every Enter up. A terminal's
// answer to the probe, or one that comes too late for it, malformed or cut,
// must not be typed into the password field. Every key is wiped from the
// backlog as it is taken: the keys are a try at the password.
#pragma once

#include <cstdint>
#include <vector>

namespace line {

inline constexpr std::uint64_t EnterTailUs = 50'000;
inline constexpr std::uint64_t ReportSettleUs = 50'000;

// A cursor-position report a terminal sent: its row and column, 1-based.
struct CursorReport {
  int row = 0;
  int column = 0;
  bool operator==(const CursorReport&) const = default;
};

// CharReady's answer, for a line that is not in local mode: a key has been
// decided, the bytes that have arrived read and sorted until one is.
bool InputKeyReady(std::uint8_t port);
// ReadChar's: the next key (only after InputKeyReady answered true).
std::uint8_t TakeInputKey(std::uint8_t port);
// Reads everything the line holds now, keys included (they are kept for
// ReadChar), and returns how many cursor reports have come since the last
// TakeCursorReports.
std::size_t ReadCursorReports(std::uint8_t port);
std::vector<CursorReport> TakeCursorReports();
// What the line input holds is dropped with the driver's received bytes.
void DropLineInput();
void ResetLineInput();

}  // namespace line
