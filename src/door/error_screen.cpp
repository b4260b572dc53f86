#include "door/error_screen.h"

#include <algorithm>
#include <utility>

#include "door/operator_notes.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sides/hangup.h"
#include "text/text.h"

namespace door {

text::Text255 PendingErrorText;
std::string PendingErrorDetail;
std::string PendingErrorForLog;

namespace {
constexpr std::size_t BackdropCellsOffset = 6;
constexpr int MessageRow = 14;
constexpr int PromptRow = 18;
constexpr std::uint8_t MessageColour = 8;  // dark grey
constexpr unsigned SettleMs = 500;
constexpr unsigned ReadingMs = 2000;
constexpr std::string_view Ellipsis = "...";
bool recordOnly = false;
// The message SetErrorMessage was given, when PendingErrorText could not
// hold it all; empty otherwise.
std::string wholeMessage;

// The longest word of the message with a '/' in it, without the
// punctuation that may follow it: where it starts and how long it is.
std::pair<std::size_t, std::size_t> LongestPath(std::string_view text) {
  std::pair<std::size_t, std::size_t> best{0, 0};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    std::size_t end = i;
    while (end > start && std::string_view(":;,.)").find(text[end - 1]) != std::string_view::npos)
      --end;
    const std::string_view word = text.substr(start, end - start);
    if (word.find('/') != std::string_view::npos && word.size() > best.second)
      best = {start, word.size()};
  }
  return best;
}

// A caller already on a line the door can end by itself (a socket) is
// cut off: a gate that is not set up lets no one through to the host.
// Nothing is sent, and a modem's line is left as it is.
void DropCallersLine() {
  if (!line::LocalMode) sides::DropLineWithoutModem(line::CommPort);
}

}  // namespace

void SetErrorMessage(std::string_view message) {
  PendingErrorText = message;
  wholeMessage.clear();
  if (PendingErrorText.size() < message.size()) wholeMessage = message;
}

std::string ErrorScreenLine(std::string_view message) {
  const std::size_t first = message.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::string line(message.substr(first, message.find_last_not_of(' ') - first + 1));
  if (line.size() <= ErrorLineMax) return line;
  const auto [at, length] = LongestPath(line);
  const std::size_t excess = line.size() - ErrorLineMax;
  // The path's end is what names the file: its start goes, up to its last
  // '/' at most, and from a '/' on where one falls within what is left.
  const std::size_t lastSlash = std::string_view(line).substr(at, length).rfind('/');
  const std::size_t cut = length == 0 ? 0 : std::min(lastSlash, excess + Ellipsis.size());
  if (cut > Ellipsis.size()) {
    std::string_view tail = std::string_view(line).substr(at + cut, length - cut);
    const std::size_t slash = tail.find('/');
    if (slash != std::string_view::npos && slash + 1 < tail.size()) tail.remove_prefix(slash);
    line =
        line.substr(0, at) + std::string(Ellipsis) + std::string(tail) + line.substr(at + length);
  }
  if (line.size() > ErrorLineMax)
    line = line.substr(0, ErrorLineMax - Ellipsis.size()) + std::string(Ellipsis);
  return line;
}

std::string ErrorReport() {
  std::string report = ReportText(wholeMessage.empty() ? PendingErrorText.View() : wholeMessage);
  if (!PendingErrorDetail.empty()) {
    if (!report.empty()) report += ": ";
    report += PendingErrorDetail;
  }
  return report;
}

std::string ErrorLogReport() {
  return PendingErrorForLog.empty() ? ErrorReport() : PendingErrorForLog;
}

void RecordErrorsOnly(bool on) {
  recordOnly = on;
}

void ShowErrorScreen() {
  if (recordOnly) run::EndProgram(run::ExitError);
  NoteForOperator(ErrorReport());
  screen::ConsoleSetCursorShape(screen::CursorHidden);
  screen::ConsoleDelay(SettleMs);
  screen::ConsoleClear();
  // The first 25 rows of the backdrop straight into the screen's cells; the
  // cursor and the current attribute stay as they are.
  screen::ConsoleLoadCells(ErrorBackdrop.data() + BackdropCellsOffset);
  screen::ConsoleGotoXY(1, MessageRow);
  screen::ConsoleSetForeground(MessageColour);
  screen::ConsoleWrite(text::CenterText(
      ErrorScreenLine(wholeMessage.empty() ? PendingErrorText.View() : wholeMessage)));
  // Where the operating system's prompt comes after the end.
  screen::ConsoleGotoXY(1, PromptRow);
  screen::ConsoleDelay(ReadingMs);
  screen::ConsoleSetCursorShape(screen::CursorNormal);
  DropCallersLine();
  run::EndProgram(run::ExitError);
}

void EndWithoutErrorScreen(std::string_view message) {
  PendingErrorText.Clear();
  wholeMessage.clear();
  PendingErrorDetail = message;
  PendingErrorForLog.clear();
  NoteForOperator(message);
  DropCallersLine();
  run::EndProgram(run::ExitError);
}

void ResetErrorState() {
  recordOnly = false;
  PendingErrorText.Clear();
  wholeMessage.clear();
  PendingErrorDetail.clear();
  PendingErrorForLog.clear();
}

}  // namespace door
