#include "door/error_screen.h"

#include "door/operator_notes.h"
#include "run/exit.h"
#include "screen/console.h"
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
bool recordOnly = false;
}  // namespace

std::string ErrorReport() {
  std::string report = ReportText(PendingErrorText);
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
  screen::ConsoleWrite(text::CenterText(PendingErrorText));
  // Where the operating system's prompt comes after the end.
  screen::ConsoleGotoXY(1, PromptRow);
  screen::ConsoleDelay(ReadingMs);
  screen::ConsoleSetCursorShape(screen::CursorNormal);
  run::EndProgram(run::ExitError);
}

void EndWithoutErrorScreen(std::string_view message) {
  PendingErrorText.Clear();
  PendingErrorDetail = message;
  PendingErrorForLog.clear();
  NoteForOperator(message);
  run::EndProgram(run::ExitError);
}

void ResetErrorState() {
  recordOnly = false;
  PendingErrorText.Clear();
  PendingErrorDetail.clear();
  PendingErrorForLog.clear();
}

}  // namespace door
