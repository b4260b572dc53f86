#include "line/line_input.h"

#include <string>

#include "line/fossil.h"
#include "line/serial_driver.h"
#include "line/utf8_keys.h"
#include "timing/clock.h"

namespace line {

namespace {

constexpr std::uint8_t Nul = 0, Lf = 10, Cr = 13, Esc = 27;
// Bytes read from the driver in one go at most: a flood of bytes that are
// no key (a stream of reports, of broken UTF-8) is not read forever.
constexpr int PullLimit = 512;
// Keys read ahead of the door (typed during the probe) kept at most.
constexpr std::size_t KeyBacklog = 4096;
// The longest report kept apart: ESC [ and two numbers of up to five digits.
constexpr std::size_t ReportLength = 2 + 5 + 1 + 5 + 1;
constexpr std::size_t ReportsKept = 8;

std::string keys;  // decided keys, taken from keyStart on
std::size_t keyStart = 0;
Utf8KeyDecoder decoder;
bool afterCr = false;  // the last byte decided was a CR, at crAt
std::uint64_t crAt = 0;
std::string held;  // the start of what may be a cursor report, since heldAt
std::uint64_t heldAt = 0;
std::vector<CursorReport> reports;

std::uint64_t Now() {
  return timing::TheClock().NowMicros();
}

bool NoKeys() {
  return keyStart == keys.size();
}

void Emit(std::uint8_t key) {
  if (NoKeys()) {
    keys.clear();
    keyStart = 0;
  }
  if (keys.size() - keyStart < KeyBacklog) keys.push_back(static_cast<char>(key));
}

enum class Form { Prefix, Whole, Other };

// What held is: the start of ESC [ digits ; digits R, the whole of one, or
// something else.
Form ReportForm() {
  if (held.size() > ReportLength) return Form::Other;
  int field = 0;  // 0 row, 1 column
  std::size_t digits = 0;
  for (std::size_t i = 1; i < held.size(); ++i) {
    const char c = held[i];
    if (i == 1) {
      if (c != '[') return Form::Other;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 5) return Form::Other;
    } else if (c == ';' && field == 0 && digits > 0) {
      field = 1;
      digits = 0;
    } else if (c == 'R' && field == 1 && digits > 0) {
      return i + 1 == held.size() ? Form::Whole : Form::Other;
    } else {
      return Form::Other;
    }
  }
  return Form::Prefix;
}

void KeepReport() {
  CursorReport report;
  const std::size_t semicolon = held.find(';');
  report.row = std::stoi(held.substr(2, semicolon - 2));
  report.column = std::stoi(held.substr(semicolon + 1));
  if (reports.size() < ReportsKept) reports.push_back(report);
}

void ReleaseHeld() {
  for (char c : held) Emit(static_cast<std::uint8_t>(c));
  held.clear();
}

// Cursor reports out, the rest to the keys.
void Sort(std::uint8_t byte) {
  if (held.empty()) {
    if (byte != Esc) {
      Emit(byte);
      return;
    }
    heldAt = Now();
  }
  held.push_back(static_cast<char>(byte));
  switch (ReportForm()) {
    case Form::Prefix: return;
    case Form::Whole:
      KeepReport();
      held.clear();
      return;
    case Form::Other:
      held.pop_back();
      ReleaseHeld();
      Sort(byte);  // it may start a report of its own
      return;
  }
}

void Take(std::uint8_t received) {
  std::uint8_t byte = received;
  if (LineCharset == Charset::Utf8) {
    const std::optional<std::uint8_t> key = decoder.Feed(received);
    if (!key) return;
    byte = *key;
  }
  const bool enterTail = afterCr && (byte == Lf || byte == Nul) && Now() - crAt <= EnterTailUs;
  afterCr = byte == Cr;
  if (afterCr) crAt = Now();
  if (!enterTail) Sort(byte);
}

// Reads while bytes wait: until a key is decided, or (all) as far as the
// backlog takes them.
void Pull(std::uint8_t port, bool all) {
  SerialDriver& driver = TheSerialDriver();
  for (int n = 0; n < PullLimit; ++n) {
    if (!all && !NoKeys()) return;
    if (keys.size() - keyStart >= KeyBacklog) return;
    if (!driver.InputReady(port)) return;
    Take(driver.Receive(port));
  }
}

// Waits, while the condition holds, for bytes until the deadline.
template <typename Pending>
void SettleUntil(std::uint8_t port, std::uint64_t deadline, Pending pending) {
  while (pending() && Now() < deadline) {
    timing::TheClock().LineWait(deadline);
    Pull(port, false);
  }
}

}  // namespace

bool InputKeyReady(std::uint8_t port) {
  Pull(port, false);
  if (NoKeys() && !held.empty()) {
    SettleUntil(port, heldAt + ReportSettleUs, [] { return NoKeys() && !held.empty(); });
    if (NoKeys() && !held.empty() && Now() >= heldAt + ReportSettleUs) ReleaseHeld();
  }
  return !NoKeys();
}

std::uint8_t TakeInputKey(std::uint8_t port) {
  if (NoKeys() && !InputKeyReady(port)) return TheSerialDriver().Receive(port);
  const auto key = static_cast<std::uint8_t>(keys[keyStart++]);
  // The rest of the Enter, when it has not come yet.
  if (key == Cr && afterCr && NoKeys() && held.empty()) {
    Pull(port, false);
    SettleUntil(port, crAt + EnterTailUs, [] { return afterCr && NoKeys(); });
  }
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
  keys.clear();
  keyStart = 0;
  decoder.Reset();
  afterCr = false;
  held.clear();
}

void ResetLineInput() {
  DropLineInput();
  crAt = heldAt = 0;
  reports.clear();
}

}  // namespace line
