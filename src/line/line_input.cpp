#include "line/line_input.h"

#include <array>

#include "line/fossil.h"
#include "line/serial_driver.h"
#include "line/utf8_keys.h"
#include "text/wipe.h"
#include "timing/clock.h"

namespace line {

namespace {

constexpr std::uint8_t Nul = 0, Lf = 10, Cr = 13, Esc = 27;
// Bytes read from the driver in one go at most: a flood of bytes that are
// no key (a stream of reports, of broken UTF-8) is not read forever.
constexpr int PullLimit = 512;
// Keys read ahead of the door (typed during the probe) kept at most.
constexpr std::size_t KeyBacklog = 4096;
constexpr std::size_t ReportsKept = 8;
// A report's row or column past this is no position: the sequence is
// still taken out, but not kept.
constexpr std::uint32_t LargestPosition = 0xFFFF;

// The decided keys, taken from keyStart to keyEnd. A key is wiped as it is
// taken: the keys are a try at the password.
std::array<char, KeyBacklog> keys{};
std::size_t keyStart = 0, keyEnd = 0;
Utf8KeyDecoder decoder;

// The Enter just decided: its CR came at crAt, and the line has (or has
// not) been seen with nothing to read since.
bool afterCr = false;
bool emptySinceCr = false;
std::uint64_t crAt = 0;

// Where the sorter stands in an escape sequence: after an ESC (given as a
// key already, or not yet), or inside ESC [ ... up to its final byte. The
// numbers are kept as they come, no digits: a report of any length takes
// no room.
enum class Seq : std::uint8_t { None, Esc, Csi };
Seq seq = Seq::None;
bool escGiven = false;
std::uint64_t seqAt = 0;  // the sequence's latest byte
struct Params {
  std::uint32_t number[2] = {0, 0};
  bool digits[2] = {false, false};
  int field = 0;
  bool report = true;  // still of the form digits ; digits
};
Params params;

std::vector<CursorReport> reports;

std::uint64_t Now() {
  return timing::TheClock().NowMicros();
}

bool NoKeys() {
  return keyStart == keyEnd;
}

void Emit(std::uint8_t key) {
  if (NoKeys()) keyStart = keyEnd = 0;
  if (keyEnd < KeyBacklog) keys[keyEnd++] = static_cast<char>(key);
}

void Param(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    std::uint32_t& n = params.number[params.field];
    n = n > LargestPosition ? n : n * 10 + (byte - '0');
    params.digits[params.field] = true;
  } else if (byte == ';' && params.field == 0) {
    params.field = 1;
  } else {
    params.report = false;  // another parameter or an intermediate byte
  }
}

// The sequence's final byte: an R after ESC [ row ; column is a report, and
// any R ends a sequence of the report's shape, whatever it held. Another
// final byte (an arrow key's, say) makes the sequence one ESC key.
void EndSequence(std::uint8_t final) {
  const bool whole = params.report && params.field == 1 && params.digits[0] && params.digits[1];
  if (final == 'R') {
    if (whole && params.number[0] <= LargestPosition && params.number[1] <= LargestPosition &&
        reports.size() < ReportsKept)
      reports.push_back({static_cast<int>(params.number[0]), static_cast<int>(params.number[1])});
  } else if (!escGiven) {
    Emit(Esc);
  }
  params = Params{};
  seq = Seq::None;
}

// A terminal's answers out of the keys. What is, or begins like, ESC [
// digits ; digits R never becomes keys: its digits and its R may come at
// any pace. Another byte cuts such a start short when it cannot go on with
// it (a control byte, one past ASCII) or comes after a pause
// (ReportSettleUs) and is no digit or ';': the start is dropped and the
// byte read afresh, so a caller's keys after a cut report are typed.
void Sort(std::uint8_t byte) {
  const std::uint64_t now = Now();
  switch (seq) {
    case Seq::None:
      if (byte == Esc) {
        seq = Seq::Esc;
        escGiven = false;
        seqAt = now;
        return;
      }
      Emit(byte);
      return;
    case Seq::Esc:
      if (byte == '[') {
        seq = Seq::Csi;
        seqAt = now;
        return;
      }
      if (!escGiven) Emit(Esc);
      seq = Seq::None;
      Sort(byte);
      return;
    case Seq::Csi: {
      const bool paused = now - seqAt > ReportSettleUs;
      const bool reportByte = (byte >= '0' && byte <= '9') || byte == ';' || byte == 'R';
      if (byte >= 0x20 && byte <= 0x7E && (reportByte || !paused)) {
        seqAt = now;
        if (byte >= 0x40)
          EndSequence(byte);
        else
          Param(byte);
        return;
      }
      params = Params{};
      seq = Seq::None;
      Sort(byte);
      return;
    }
  }
}

bool JoinedByTheLine(std::uint8_t port) {
  return TheSerialDriver().JoinsLineEnds(port);
}

// The Enter's rest: a LF or NUL after its CR, when it is read within
// EnterTailUs of the CR, or is the first the line has had since (it may
// have waited while the door was busy). A line that makes a line end one
// CR itself (telnet) has none.
void Take(std::uint8_t port, std::uint8_t received) {
  std::uint8_t byte = received;
  if (LineCharset == Charset::Utf8) {
    const std::optional<std::uint8_t> key = decoder.Feed(received);
    if (!key) return;
    byte = *key;
  }
  const bool enterTail =
      afterCr && (byte == Lf || byte == Nul) && (!emptySinceCr || Now() - crAt <= EnterTailUs);
  afterCr = byte == Cr && !JoinedByTheLine(port);
  emptySinceCr = false;
  if (afterCr) crAt = Now();
  if (!enterTail) Sort(byte);
}

// Reads while bytes wait: until a key is decided, or (all) as far as the
// backlog takes them.
void Pull(std::uint8_t port, bool all) {
  SerialDriver& driver = TheSerialDriver();
  for (int n = 0; n < PullLimit; ++n) {
    if (!all && !NoKeys()) return;
    if (keyEnd - keyStart >= KeyBacklog) return;
    if (!driver.InputReady(port)) {
      if (afterCr) emptySinceCr = true;
      return;
    }
    Take(port, driver.Receive(port));
  }
}

bool LoneEsc() {
  return seq == Seq::Esc && !escGiven;
}

}  // namespace

bool InputKeyReady(std::uint8_t port) {
  Pull(port, false);
  // A lone ESC is a key once nothing has followed it for ReportSettleUs;
  // a '[' after that still begins a sequence.
  if (NoKeys() && LoneEsc()) {
    const std::uint64_t settled = seqAt + ReportSettleUs;
    while (NoKeys() && LoneEsc() && Now() < settled) {
      timing::TheClock().LineWait(settled);
      Pull(port, false);
    }
    if (NoKeys() && LoneEsc()) {
      Emit(Esc);
      escGiven = true;
    }
  }
  return !NoKeys();
}

std::uint8_t TakeInputKey(std::uint8_t port) {
  if (NoKeys() && !InputKeyReady(port)) return TheSerialDriver().Receive(port);
  const auto key = static_cast<std::uint8_t>(keys[keyStart]);
  keys[keyStart++] = 0;
  return key;
}

std::size_t ReadCursorReports(std::uint8_t port) {
  Pull(port, true);
  return reports.size();
}

std::vector<CursorReport> TakeCursorReports() {
  std::vector<CursorReport> taken;
  taken.swap(reports);
  return taken;
}

void DropLineInput() {
  text::WipeBytes(keys.data(), keys.size());
  keyStart = keyEnd = 0;
  decoder.Reset();
  afterCr = emptySinceCr = false;
  seq = Seq::None;
  escGiven = false;
  params = Params{};
}

void ResetLineInput() {
  DropLineInput();
  crAt = seqAt = 0;
  reports.clear();
}

}  // namespace line
