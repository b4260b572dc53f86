#include "door/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "door/error_screen.h"
#include "text/text.h"
#include "timing/waits.h"

namespace door {

DoorConfigRecord DoorConfig;

namespace {

constexpr std::uint8_t CarriageReturn = 13;
constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t CtrlZ = 26;
constexpr std::size_t MaxNumberText = 32;

constexpr std::string_view InvalidConfigText = "iNV\x92LiD C0NFiGFiLE - WARDEX.CFG";

// The configuration file as a text file read byte by byte through a small
// buffer. Once a read has failed (the file could not be opened or read, or a
// number was malformed) the failure sticks: every later read yields nothing
// and the file counts as ended.
int configFd = -1;
bool readFailed = false;
std::uint8_t buffer[512];
std::size_t bufferFill = 0;
std::size_t bufferPos = 0;
bool noMoreBytes = false;

void CloseConfigFile() {
  if (configFd >= 0) close(configFd);
  configFd = -1;
}

void OpenConfigFile() {
  readFailed = false;
  bufferFill = bufferPos = 0;
  noMoreBytes = false;
  configFd = timing::RetryEintr(
      [] { return open(std::string(ConfigFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (configFd < 0) readFailed = true;
}

// True when a byte is waiting; refills the buffer when it is used up.
bool ByteAvailable() {
  if (readFailed) return false;
  if (bufferPos < bufferFill) return true;
  if (noMoreBytes) return false;
  const ssize_t got = timing::RetryEintr([] { return read(configFd, buffer, sizeof buffer); });
  if (got < 0) {
    readFailed = true;
    return false;
  }
  bufferFill = static_cast<std::size_t>(got);
  bufferPos = 0;
  if (got == 0) noMoreBytes = true;
  return got > 0;
}

std::uint8_t PeekByte() {
  return buffer[bufferPos];
}
void TakeByte() {
  ++bufferPos;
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

// The line's characters up to the carriage return, at most Max of them.
template <std::size_t Max>
void ReadTextValue(text::ShortText<Max>& field) {
  field.Clear();
  while (!AtEnd() && PeekByte() != CarriageReturn) {
    if (field.size() == Max) break;
    field += static_cast<char>(PeekByte());
    TakeByte();
  }
  SkipLine();
}

// The first byte of the line, whatever it is; Ctrl-Z at the end.
std::uint8_t ReadCharValue() {
  std::uint8_t c = CtrlZ;
  if (!AtEnd()) {
    c = PeekByte();
    TakeByte();
  }
  SkipLine();
  return c;
}

// Skips bytes 0-32, wherever they are, then takes the run of bytes above 32
// that follows (at most 32 of them) as the number's text. No text before the
// end gives 0 without a failure; a text that is not a whole number fails.
std::int32_t ReadNumberValue() {
  while (!AtEnd() && PeekByte() <= 32) TakeByte();
  std::string digits;
  while (!AtEnd() && PeekByte() > 32 && digits.size() < MaxNumberText) {
    digits += static_cast<char>(PeekByte());
    TakeByte();
  }
  std::int32_t value = 0;
  if (!digits.empty() && !text::ParseWholeNumber(digits, value)) {
    readFailed = true;
    value = 0;
  }
  SkipLine();
  return value;
}

std::uint8_t Low8(std::int32_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint16_t Low16(std::int32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}

[[noreturn]] void ConfigInvalid() {
  CloseConfigFile();
  ShowErrorScreen();
}

// A screen file named on a path line must exist.
void CheckScreenFile(std::string_view path) {
  if (!text::FileExists(path)) {
    CloseConfigFile();
    ReportMissingFile(path);
  }
}

// Lines 1 to 17 must leave something for the next line.
void CheckNotEnded() {
  if (AtEnd()) ConfigInvalid();
}

}  // namespace

void LoadConfig() {
  if (!text::FileExists(ConfigFileName)) ReportMissingFile(ConfigFileName);
  DoorConfig = DoorConfigRecord{};
  PendingErrorText = InvalidConfigText;
  OpenConfigFile();
  DoorConfigRecord& c = DoorConfig;

  ReadTextValue(c.Password);
  c.Password = text::UpperCaseText(c.Password);
  CheckNotEnded();
  ReadTextValue(c.IntroFile);
  CheckScreenFile(c.IntroFile);
  CheckNotEnded();
  ReadTextValue(c.FailureMessage);
  CheckNotEnded();
  ReadTextValue(c.FailureFile);
  CheckScreenFile(c.FailureFile);
  CheckNotEnded();
  ReadTextValue(c.SuccessMessage);
  CheckNotEnded();
  ReadTextValue(c.SuccessFile);
  CheckScreenFile(c.SuccessFile);
  CheckNotEnded();
  ReadTextValue(c.WrongTryMessage);
  CheckNotEnded();
  ReadTextValue(c.EmptyInputMessage);
  CheckNotEnded();
  ReadTextValue(c.PromptMessage);
  CheckNotEnded();
  c.EchoChar = ReadCharValue();
  CheckNotEnded();
  c.MaxTries = Low8(ReadNumberValue());
  CheckNotEnded();
  c.TimeLimit = Low16(ReadNumberValue());
  CheckNotEnded();
  c.InputColour = Low8(ReadNumberValue());
  CheckNotEnded();
  c.MessageColour = Low8(ReadNumberValue());
  CheckNotEnded();
  c.InputX = Low8(ReadNumberValue());
  CheckNotEnded();
  c.InputY = Low8(ReadNumberValue());
  CheckNotEnded();
  c.MessageX = Low8(ReadNumberValue());
  CheckNotEnded();
  // The last value may end the file; only a failed read makes it invalid.
  c.MessageY = Low8(ReadNumberValue());
  if (readFailed) ConfigInvalid();
  CloseConfigFile();
}

void ReportMissingFile(std::string_view path) {
  PendingErrorText = "File not found - ";
  PendingErrorText += text::UpperCaseText(path);
  ShowErrorScreen();
}

void ResetConfigState() {
  CloseConfigFile();
  readFailed = false;
  bufferFill = bufferPos = 0;
  noMoreBytes = false;
  DoorConfig = DoorConfigRecord{};
}

}  // namespace door
