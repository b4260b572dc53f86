#include "door/config.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "door/config_detail.h"
#include "door/error_screen.h"
#include "door/operator_notes.h"
#include "text/file_reader.h"
#include "text/text.h"

namespace door {

DoorConfigRecord DoorConfig;
ConfigAsReadRecord ConfigAsRead;

namespace {

constexpr std::uint8_t CarriageReturn = 13;
constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t CtrlZ = 26;
constexpr std::size_t MaxNumberText = 32;
// Far above any real configuration: a file that goes on past it is not one.
constexpr std::uint64_t MaxConfigBytes = 1024 * 1024;

constexpr std::string_view InvalidConfigText = "iNV\x92LiD C0NFiGFiLE - WARDEX.CFG";

// The configuration file, read byte by byte. Once a read has failed (the
// file could not be opened or read, or a number was malformed) the failure
// sticks: every later read yields nothing and the file counts as ended.
// Where the reading stands is kept for the detail of an invalid file.
text::FileReader* file = nullptr;
ConfigStop stop;

// True when a byte is waiting.
bool ByteAvailable() {
  std::uint8_t byte;
  return file != nullptr && file->Peek(byte);
}

std::uint8_t PeekByte() {
  std::uint8_t byte = CtrlZ;
  file->Peek(byte);
  return byte;
}

void TakeByte() {
  const std::uint8_t byte = PeekByte();
  if (byte == CarriageReturn) {
    ++stop.line;
    stop.sawCarriageReturn = true;
  }
  if (byte == LineFeed) stop.sawLineFeed = true;
  file->Skip();
}

bool ReadFailed() {
  return file == nullptr || file->Failed();
}

// The file is at its end when no byte is left, when the next byte is Ctrl-Z,
// or when a read has failed.
bool AtEnd() {
  return !ByteAvailable() || PeekByte() == CtrlZ;
}

// Skips the rest of the line: up to and including the next carriage return,
// and one line feed right after it. Stops in front of a Ctrl-Z.
void SkipLine() {
  while (!AtEnd()) {
    const std::uint8_t b = PeekByte();
    TakeByte();
    if (b == CarriageReturn) {
      if (ByteAvailable() && PeekByte() == LineFeed) TakeByte();
      return;
    }
  }
}

// Where the value now read begins, for ConfigAsRead.
void NoteValueLine() {
  stop.valueLine = stop.line;
  ConfigAsRead.line[static_cast<std::size_t>(stop.values)] = stop.line;
}

// Takes the rest of the line up to its carriage return (or the end),
// counting it: what a field had no room for.
std::size_t PassRestOfLine() {
  std::size_t passed = 0;
  for (; !AtEnd() && PeekByte() != CarriageReturn; ++passed) TakeByte();
  return passed;
}

// The line's characters up to the carriage return, at most Max of them.
template <std::size_t Max>
void ReadTextValue(text::ShortText<Max>& field) {
  NoteValueLine();
  field.Clear();
  while (!AtEnd() && PeekByte() != CarriageReturn) {
    if (field.size() == Max) break;
    field += static_cast<char>(PeekByte());
    TakeByte();
  }
  ConfigAsRead.length[static_cast<std::size_t>(stop.values)] = field.size() + PassRestOfLine();
  SkipLine();
  ++stop.values;
}

// The first byte of the line, whatever it is; Ctrl-Z at the end.
std::uint8_t ReadCharValue() {
  NoteValueLine();
  std::uint8_t c = CtrlZ;
  std::size_t length = 0;
  if (!AtEnd()) {
    c = PeekByte();
    TakeByte();
    if (c != CarriageReturn) length = 1 + PassRestOfLine();
  }
  ConfigAsRead.length[static_cast<std::size_t>(stop.values)] = length;
  SkipLine();
  ++stop.values;
  return c;
}

// Skips bytes 0-32, wherever they are, then takes the run of bytes above 32
// that follows (at most 32 of them) as the number's text. No text before the
// end gives 0 without a failure; a text that is not a whole number fails.
std::int32_t ReadNumberValue() {
  while (!AtEnd() && PeekByte() <= 32) TakeByte();
  NoteValueLine();
  std::string digits;
  while (!AtEnd() && PeekByte() > 32 && digits.size() < MaxNumberText) {
    digits += static_cast<char>(PeekByte());
    TakeByte();
  }
  std::int32_t value = 0;
  if (!digits.empty() && !text::ParseWholeNumber(digits, value)) {
    if (!ReadFailed()) stop.badNumber = digits;
    file->Fail();
    value = 0;
  }
  ConfigAsRead.number[static_cast<std::size_t>(stop.values)] = value;
  SkipLine();
  ++stop.values;
  return value;
}

[[noreturn]] void ConfigInvalid() {
  stop.fault = file->Fault();
  stop.faultErrno = file->FaultErrno();
  stop.kind = file->NotRegularKind();
  stop.ctrlZ = stop.fault == text::FileFault::None && ByteAvailable() && PeekByte() == CtrlZ;
  PendingErrorDetail = InvalidConfigDetail(stop);
  ShowErrorScreen();
}

// A screen file named on a path line must exist.
void CheckScreenFile(std::string_view path) {
  if (!text::FileExists(path)) ReportMissingFile(path, stop.valueLine);
}

void CheckNotEnded() {
  if (AtEnd()) ConfigInvalid();
}

// Upper-cased where it stands, so that no second copy of it is left behind.
void ReadPassword() {
  text::ShortText<PasswordMax>& password = DoorConfig.Password;
  ReadTextValue(password);
  for (std::size_t i = 0; i < password.size(); ++i) password[i] = text::UpperCaseChar(password[i]);
}

template <auto Field>
void ReadText() {
  ReadTextValue(DoorConfig.*Field);
}

template <auto Field>
void ReadPath() {
  ReadTextValue(DoorConfig.*Field);
  CheckScreenFile(DoorConfig.*Field);
}

void ReadEchoChar() {
  DoorConfig.EchoChar = ReadCharValue();
}

// Kept in the width of the field: its low 8 or 16 bits.
template <auto Field>
void ReadNumber() {
  using Kept = std::remove_reference_t<decltype(DoorConfig.*Field)>;
  DoorConfig.*Field = static_cast<Kept>(static_cast<std::uint32_t>(ReadNumberValue()));
}

template <auto Field>
std::string_view TextOf() {
  return DoorConfig.*Field;
}

std::string_view EchoCharText() {
  return {reinterpret_cast<const char*>(&DoorConfig.EchoChar), 1};
}

template <auto Field>
constexpr std::size_t WidthOf() {
  using Kept = std::remove_reference_t<decltype(DoorConfig.*Field)>;
  if constexpr (std::is_integral_v<Kept>)
    return sizeof(Kept) * 8;
  else
    return Kept::Capacity;
}

template <auto Field>
constexpr ConfigLineRow Text(std::string_view name) {
  return {name, ConfigKind::Text, WidthOf<Field>(), 0, 0, ConfigUse::None,
          0,    ReadText<Field>,  TextOf<Field>};
}

template <auto Field>
constexpr ConfigLineRow Path(std::string_view name) {
  return {name, ConfigKind::Path, WidthOf<Field>(), 0, 0, ConfigUse::None,
          0,    ReadPath<Field>,  TextOf<Field>};
}

template <auto Field>
constexpr ConfigLineRow Number(std::string_view name, std::int32_t min, std::int32_t max,
                               ConfigUse use, std::size_t cells = 0) {
  return {name,  ConfigKind::Number, WidthOf<Field>(), min, max, use,
          cells, ReadNumber<Field>,  nullptr};
}

using R = DoorConfigRecord;

}  // namespace

const std::array<ConfigLineRow, ConfigValues> ConfigLines = {{
    {"password", ConfigKind::Text, PasswordMax, 0, 0, ConfigUse::None, 0, ReadPassword,
     TextOf<&R::Password>},
    Path<&R::IntroFile>("intro screen"),
    Text<&R::FailureMessage>("failure message"),
    Path<&R::FailureFile>("failure screen"),
    Text<&R::SuccessMessage>("success message"),
    Path<&R::SuccessFile>("success screen"),
    Text<&R::WrongTryMessage>("wrong-try message"),
    Text<&R::EmptyInputMessage>("empty-input message"),
    Text<&R::PromptMessage>("prompt message"),
    {"echo character", ConfigKind::Char, 1, 0, 0, ConfigUse::None, 0, ReadEchoChar, EchoCharText},
    Number<&R::MaxTries>("tries", 0, 255, ConfigUse::Tries),
    Number<&R::TimeLimit>("time limit", 0, 65535, ConfigUse::Minutes),
    Number<&R::InputColour>("input colour", 0, 15, ConfigUse::Colour),
    Number<&R::MessageColour>("message colour", 0, 15, ConfigUse::Colour),
    Number<&R::InputX>("input column", 1, 70, ConfigUse::Column, PasswordMax),
    Number<&R::InputY>("input row", 1, 24, ConfigUse::Row),
    Number<&R::MessageX>("message column", 1, 61, ConfigUse::Column, 19),
    Number<&R::MessageY>("message row", 1, 24, ConfigUse::Row),
}};

void LoadConfig() {
  // Only a regular file is a configuration; anything else is missing.
  if (text::KindOfFile(ConfigFileName) != text::FileKind::Regular)
    ReportMissingFile(ConfigFileName);
  DoorConfig = DoorConfigRecord{};
  ConfigAsRead = ConfigAsReadRecord{};
  PendingErrorText = InvalidConfigText;
  // The reader lives for this call alone: however the call ends, its file
  // is closed and its buffer, which held the password, wiped.
  text::FileReader reader(ConfigFileName, MaxConfigBytes);
  struct Reading {
    explicit Reading(text::FileReader& r) {
      file = &r;
      stop = ConfigStop{};
      stop.bound = MaxConfigBytes;
    }
    ~Reading() { file = nullptr; }
  } reading(reader);
  // Lines 1 to 17 must leave something for the next line; the last value
  // may end the file, and only a failed read makes it invalid.
  for (std::size_t line = 0; line < ConfigLines.size(); ++line) {
    ConfigLines[line].read();
    if (line + 1 < ConfigLines.size()) CheckNotEnded();
  }
  if (ReadFailed()) ConfigInvalid();
}

void ReportMissingFile(std::string_view path, int line) {
  // A screen's path is not shown: the text on its line may be another
  // line's value, the password among them, and this screen and stderr (the
  // journal, under systemd) reach more eyes than WARDEX.CFG does.
  PendingErrorText = "File not found - ";
  if (line == 0)
    PendingErrorText += text::UpperCaseText(path);
  else
    PendingErrorText +=
        "the screen on line " + std::to_string(line) + " of " + std::string(ConfigFileName);
  PendingErrorDetail = MissingFileDetail(path, line);
  PendingErrorForLog = MissingFileLogDetail(line);
  ShowErrorScreen();
}

bool PasswordCut() {
  return ConfigAsRead.length[0] > PasswordMax;
}

std::string_view PasswordCutText() {
  return "WARDEX.CFG line 1: the password is longer than 10 characters: only its first 10 "
         "count, and a caller who types it whole is turned away";
}

void WipeConfigSecrets() {
  DoorConfig.Password.Wipe();
}

void ResetConfigState() {
  WipeConfigSecrets();
  DoorConfig = DoorConfigRecord{};
  ConfigAsRead = ConfigAsReadRecord{};
}

}  // namespace door
