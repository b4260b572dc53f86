#include "line/utf8_output.h"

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

// One parameter of a colour change ended (by ';' or the m), as the
// emulator takes it: an empty one is 0.
void Utf8Encoder::EndParameter() {
  if (value_ == 0) defaultForeground_ = defaultBackground_ = true;
  if (value_ == 39 || (value_ >= 30 && value_ <= 37)) defaultForeground_ = value_ == 39;
  if (value_ == 49 || (value_ >= 40 && value_ <= 47)) defaultBackground_ = value_ == 49;
  value_ = 0;
}

// The m of a colour change, the PC's default colours before it where the
// terminal's would stand.
std::string_view Utf8Encoder::ColourChange() {
  state_ = State::Normal;
  if (params_ == 0) return "0;37;40m";
  EndParameter();
  if (defaultForeground_) return defaultBackground_ ? ";37;40m" : ";37m";
  return defaultBackground_ ? ";40m" : "m";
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
      value_ = 0;
      defaultForeground_ = defaultBackground_ = false;
      return AsItStands(byte);
    case State::InSequence:
      if (IsParameter(byte)) {
        wholeClear_ = params_ == 0 && byte == '2';
        if (params_ < 2) ++params_;
        if (byte == ';') {
          EndParameter();
        } else if (value_ < 1000) {
          value_ = static_cast<std::uint16_t>(value_ * 10 + (byte - '0'));
        }
        return AsItStands(byte);
      }
      if (byte == 'J') return ClearScreen();
      if (byte == 'm') return ColourChange();
      if (!IsCommand(byte)) return Dropped(byte);
      state_ = State::Normal;
      return AsItStands(byte);
  }
  return AsItStands(byte);
}

}  // namespace line
