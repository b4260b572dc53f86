#include "line/utf8_output.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/cp437.h"

namespace line {

namespace {

constexpr std::uint8_t Esc = 27;
constexpr char Cancel = 0x18;  // CAN: ends a sequence, shows nothing

// The controls the emulator acts on in its Normal state.
constexpr bool IsControlFunction(std::uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 12 || byte == 13 ||
         byte == Esc;
}

// The same as a table, for the runs of characters between them.
constexpr std::array<bool, 256> ControlFunctions = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = IsControlFunction(static_cast<std::uint8_t>(b));
  return t;
}();

// The most one byte can give: a clear screen's J and the codes after it.
constexpr std::size_t MostPerByte = 8;
// The bytes gathered on the stack before they are appended to the output.
constexpr std::size_t ChunkBytes = 2048;

constexpr bool IsParameter(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || byte == ';';
}

// The letters the emulator runs a command for.
constexpr bool IsCommand(std::uint8_t byte) {
  switch (byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'J':
    case 'K':
    case 'f':
    case 'm':
    case 's':
    case 'u': return true;
    default: return false;
  }
}

}  // namespace

std::string_view Utf8Encoder::AsItStands(std::uint8_t byte) {
  out_ = static_cast<char>(byte);
  return {&out_, 1};
}

// A byte the emulator drops, ending its sequence.
std::string_view Utf8Encoder::Dropped(std::uint8_t byte) {
  state_ = State::Normal;
  return AsItStands(byte < 0x80 ? byte : Cancel);
}

std::string_view Utf8Encoder::ClearScreen() {
  state_ = State::Normal;
  if (wholeClear_) return "J\x1b[H";
  return "J\x1b[2J\x1b[H";
}

std::string_view Utf8Encoder::Encode(std::uint8_t byte) {
  switch (state_) {
    case State::Normal:
      if (!IsControlFunction(byte)) return text::GlyphUtf8(byte);
      if (byte == Esc) state_ = State::AfterEscape;
      return AsItStands(byte);
    case State::AfterEscape:
      if (byte != '[') return Dropped(byte);
      state_ = State::InSequence;
      params_ = 0;
      wholeClear_ = false;
      return AsItStands(byte);
    case State::InSequence:
      if (IsParameter(byte)) {
        wholeClear_ = params_ == 0 && byte == '2';
        if (params_ < 2) ++params_;
        return AsItStands(byte);
      }
      if (byte == 'J') return ClearScreen();
      if (!IsCommand(byte)) return Dropped(byte);
      state_ = State::Normal;
      return AsItStands(byte);
  }
  return AsItStands(byte);
}

void Utf8Encoder::Encode(std::string_view bytes, std::string& out) {
  char chunk[ChunkBytes];
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (used + MostPerByte > sizeof chunk) {
      out.append(chunk, used);
      used = 0;
    }
    if (state_ == State::Normal) {
      // Characters up to the next control, as many as the chunk has room for.
      const std::size_t limit = std::min(bytes.size(), at + (sizeof chunk - used) / 3);
      std::size_t end = at;
      while (end < limit && !ControlFunctions[static_cast<std::uint8_t>(bytes[end])]) ++end;
      if (end > at) {
        used += text::GlyphsUtf8(bytes.substr(at, end - at), chunk + used);
        at = end;
        continue;
      }
    }
    const std::string_view sent = Encode(static_cast<std::uint8_t>(bytes[at++]));
    std::memcpy(chunk + used, sent.data(), sent.size());
    used += sent.size();
  }
  out.append(chunk, used);
}

}  // namespace line
