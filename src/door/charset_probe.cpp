#include "door/charset_probe.h"

#include <string>
#include <string_view>
#include <vector>

#include "door/call_info.h"
#include "line/fossil.h"
#include "line/line_input.h"
#include "sides/output.h"
#include "timing/clock.h"

namespace door {

namespace {

constexpr std::string_view PositionRequest = "\x1b[6n";
constexpr std::string_view WideOnCp437 = "\xC3\xA9";  // é: one column on a UTF-8 terminal
constexpr std::string_view EraseUnknown = "\b\b  \b\b";

std::string GotoCode(const line::CursorReport& at) {
  return "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "H";
}

// Waits for the terminal's two reports, at most ProbeAnswerMs from now.
std::vector<line::CursorReport> AwaitReports(std::uint8_t port) {
  timing::Clock& clock = timing::TheClock();
  const std::uint64_t deadline = clock.NowMicros() + std::uint64_t{ProbeAnswerMs} * 1000;
  while (line::ReadCursorReports(port) < 2 && clock.NowMicros() < deadline &&
         line::CarrierDetect(port))
    clock.LineWait(deadline);
  return line::TakeCursorReports();
}

// One column: the terminal read the two bytes as one character.
bool Utf8Terminal(const std::vector<line::CursorReport>& reports) {
  return reports[1].row == reports[0].row && reports[1].column == reports[0].column + 1;
}

}  // namespace

void NoteCharsetChoice(CharsetChoice choice) {
  if (line::LocalMode) return;
  CallInfo.Charset = choice == CharsetChoice::Utf8   ? "utf8"
                     : choice == CharsetChoice::Auto ? "auto"
                                                     : "cp437";
}

void ChooseCharset(CharsetChoice choice) {
  if (line::LocalMode || choice == CharsetChoice::Cp437) return;
  if (choice == CharsetChoice::Utf8) {
    line::SetLineCharset(line::Charset::Utf8);
    return;
  }
  const std::uint8_t port = line::CommPort;
  line::TakeCursorReports();  // none but the answers to this probe
  std::string probe(PositionRequest);
  probe += WideOnCp437;
  probe += PositionRequest;
  sides::SendBytes(port, probe);
  const std::vector<line::CursorReport> reports = AwaitReports(port);
  if (reports.size() < 2) {
    sides::SendBytes(port, EraseUnknown);
    CallInfo.Charset = "cp437 (auto: no answer)";
    return;
  }
  const bool utf8 = Utf8Terminal(reports);
  const std::string back = GotoCode(reports[0]);
  sides::SendBytes(port, back + std::string(utf8 ? 1 : 2, ' ') + back);
  CallInfo.Charset = utf8 ? "utf8 (auto: answered)" : "cp437 (auto: answered)";
  if (utf8) line::SetLineCharset(line::Charset::Utf8);
}

}  // namespace door
