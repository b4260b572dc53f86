#include "door/operator_notes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "text/cp437.h"

namespace door {

namespace {
std::string held;
JournalWriter journal;
}  // namespace

std::string OperatorNoteLine(std::string_view message, int priority) {
  std::string line = journal ? "<" + std::to_string(priority) + ">" : "wardex: ";
  line += message;
  line += '\n';
  return line;
}

void NoteForOperator(std::string_view message, int priority) {
  if (journal)
    journal(OperatorNoteLine(message, priority));
  else
    held += OperatorNoteLine(message, priority);
}

void WriteNotesToJournal(JournalWriter writer) {
  journal = std::move(writer);
}

bool NotesToJournal() {
  return static_cast<bool>(journal);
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
      text::AppendUtf8(out, text::Cp437ToUnicode(byte));
    }
  }
  return out;
}

void ResetOperatorNotes() {
  held.clear();
}

}  // namespace door
