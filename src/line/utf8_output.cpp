#include "line/utf8_output.h"

#include <algorithm>
#include <cstring>

#include "text/ansi_scan.h"
#include "text/cp437.h"

namespace line {

namespace {

constexpr char Esc = 27;
constexpr char Cancel = 0x18;  // CAN: ends a sequence, shows nothing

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

// What a clear screen's J goes as: the home, and the whole clear unless
// the parameters asked for it.
constexpr std::string_view ClearHome = "J\x1b[H";
constexpr std::string_view ClearAllHome = "J\x1b[2J\x1b[H";

// The bytes gathered on the stack before they are appended to the output.
constexpr std::size_t ChunkBytes = 2048;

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
  return wholeClear_ ? ClearHome : ClearAllHome;
}

std::string_view Utf8Encoder::Encode(std::uint8_t byte) {
  switch (state_) {
    case State::Normal:
      if (!text::IsAnsiControl(byte)) return text::GlyphUtf8(byte);
      if (byte == Esc) state_ = State::AfterEscape;
      return AsItStands(byte);
    case State::AfterEscape:
      if (byte != '[') return Dropped(byte);
      state_ = State::InSequence;
      params_ = 0;
      wholeClear_ = false;
      return AsItStands(byte);
    case State::InSequence:
      if (text::IsAnsiParameter(byte)) {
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

// In the Normal state two things are taken at once: a run of characters,
// each looked up, and a whole sequence the block holds (ESC, '[', its
// parameters as they stand and its command letter, the clear screen's
// codes after a J), after which the state is Normal again. Every other
// byte, a sequence cut by the block's end included, goes through
// Encode(byte).
void Utf8Encoder::Encode(std::string_view bytes, std::string& out) {
  char chunk[ChunkBytes];
  char* o = chunk;
  char* const full = chunk + sizeof chunk;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Room for a byte's most, or for a run of three bytes a character.
    if (full - o < static_cast<std::ptrdiff_t>(ClearAllHome.size())) {
      out.append(chunk, static_cast<std::size_t>(o - chunk));
      o = chunk;
    }
    if (state_ == State::Normal) {
      const char* const limit = p + std::min(end - p, (full - o) / 3);
      const char* const control = text::FindAnsiControl(p, limit);
      if (control > p) {
        o += text::GlyphsUtf8(std::string_view(p, static_cast<std::size_t>(control - p)), o);
        p = control;
      }
      if (p == limit) continue;  // the block's end, or the chunk's: the control, if any, next
      if (*p == Esc && end - p >= 3 && p[1] == '[') {
        const char* const params = p + 2;
        const char* const command = text::FindNonParameter(params, end);
        const auto length = static_cast<std::size_t>(command - p);
        if (command < end && static_cast<std::size_t>(full - o) >= length + ClearAllHome.size()) {
          // Most sequences are short: sixteen bytes copied at once where the
          // block and the chunk have them, the rest written over after.
          if (length <= 16 && end - p >= 16 && full - o >= 16)
            std::memcpy(o, p, 16);
          else
            std::memcpy(o, p, length);
          o += length;
          const auto letter = static_cast<std::uint8_t>(*command);
          if (letter != 'J') {
            // A command letter, or a byte that ends the sequence dropped.
            *o++ = letter >= 0x80 ? Cancel : *command;
          } else if (command - params == 1 && *params == '2') {
            std::memcpy(o, ClearHome.data(), ClearHome.size());
            o += ClearHome.size();
          } else {
            std::memcpy(o, ClearAllHome.data(), ClearAllHome.size());
            o += ClearAllHome.size();
          }
          p = command + 1;
          continue;
        }
      }
    }
    const std::string_view sent = Encode(static_cast<std::uint8_t>(*p++));
    std::memcpy(o, sent.data(), sent.size());
    o += sent.size();
  }
  out.append(chunk, static_cast<std::size_t>(o - chunk));
}

}  // namespace line
