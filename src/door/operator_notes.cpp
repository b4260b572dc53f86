#include "door/operator_notes.h"

#include <cstdint>
#include <cstdio>

#include "screen/cp437.h"

namespace door {

namespace {
std::string held;
}

void NoteForOperator(std::string_view message) {
  held += "wardex: ";
  held += message;
  held += '\n';
}

std::string TakeOperatorNotes() {
  std::string notes;
  notes.swap(held);
  return notes;
}

std::string ReportText(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else if (byte < 128) {
      out += c;
    } else {
      screen::AppendUtf8(out, screen::Cp437ToUnicode(byte));
    }
  }
  return out;
}

std::string SmallTerminalNote(int columns, int rows) {
  if (columns >= 80 && rows >= 25) return "";
  std::string note = "the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
                     "; the door's screen is 80x25 and only its top-left part is shown";
  if (rows < 25) note += "; row 25, the status bar with the caller's time, needs a 25-row terminal";
  if (columns < 80) note += "; the screen's lines need 80 columns";
  return note;
}

void ResetOperatorNotes() {
  held.clear();
}

}  // namespace door
