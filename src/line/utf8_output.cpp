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

void ColourChange::Parameter(std::uint8_t byte) {
  any_ = true;
  if (byte == ';') {
    EndParameter();
  } else if (value_ < 1000) {
    value_ = static_cast<std::uint16_t>(value_ * 10 + (byte - '0'));
  }
}

// A parameter ended, by ';' or the m; an empty one is 0.
void ColourChange::EndParameter() {
  if (value_ == 0) defaultForeground_ = defaultBackground_ = true;
  if (value_ == 39 || (value_ >= 30 && value_ <= 37)) defaultForeground_ = value_ == 39;
  if (value_ == 49 || (value_ >= 40 && value_ <= 47)) defaultBackground_ = value_ == 49;
  value_ = 0;
}

std::string_view ColourChange::End() {
  if (!any_) return "0;37;40m";
  EndParameter();
  if (defaultForeground_) return defaultBackground_ ? ";37;40m" : ";37m";
  return defaultBackground_ ? ";40m" : "m";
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
      colours_ = {};
      return AsItStands(byte);
    case State::InSequence:
      if (text::IsAnsiParameter(byte)) {
        wholeClear_ = params_ == 0 && byte == '2';
        if (params_ < 2) ++params_;
        colours_.Parameter(byte);
        return AsItStands(byte);
      }
      if (byte == 'J') return ClearScreen();
      if (byte == 'm') {
        state_ = State::Normal;
        return colours_.End();
      }
      if (!IsCommand(byte)) return Dropped(byte);
      state_ = State::Normal;
      return AsItStands(byte);
  }
  return AsItStands(byte);
}

namespace {

// The bytes for the output gathered on the stack and appended to it a
// chunk at a time.
class Gathered {
 public:
  explicit Gathered(std::string& out) : out_(out) {}
  ~Gathered() { Flush(); }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  // Where n more bytes (at most a chunk) go.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(Full() - at_) < n) Flush();
    return at_;
  }
  std::size_t Left() const { return static_cast<std::size_t>(Full() - at_); }
  void Used(char* end) { at_ = end; }
  void Append(std::string_view bytes) {
    if (bytes.size() > sizeof chunk_) {
      Flush();
      out_.append(bytes);
      return;
    }
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void Flush() {
    out_.append(chunk_, static_cast<std::size_t>(at_ - chunk_));
    at_ = chunk_;
  }

 private:
  const char* Full() const { return chunk_ + sizeof chunk_; }
  std::string& out_;
  char chunk_[ChunkBytes];
  char* at_ = chunk_;
};

// A whole sequence read in the Normal state, from its ESC to the byte that
// ends it: as it stands but for that byte, which is a command letter, a
// dropped byte (CAN when no ASCII), a clear screen's J and its codes, or a
// colour change's m with the PC's default colours made explicit.
// readable: how many bytes of the block stand from the ESC on.
[[gnu::always_inline]] inline void WholeSequence(std::string_view sequence, std::size_t readable,
                                                 Gathered& out) {
  const std::size_t head = sequence.size() - 1;
  const auto letter = static_cast<std::uint8_t>(sequence[head]);
  char* o;
  if (head <= 16 && readable >= 16) {
    // Most sequences are short: sixteen bytes copied at once, the rest
    // written over after.
    o = out.Room(16 + ClearAllHome.size());
    std::memcpy(o, sequence.data(), 16);
    o += head;
  } else {
    out.Append(sequence.substr(0, head));
    o = out.Room(ClearAllHome.size());
  }
  if (letter == 'm') {
    ColourChange colours;
    for (std::size_t i = 2; i < head; ++i)
      colours.Parameter(static_cast<std::uint8_t>(sequence[i]));
    const std::string_view codes = colours.End();
    std::memcpy(o, codes.data(), codes.size());
    o += codes.size();
  } else if (letter != 'J') {
    *o++ = letter >= 0x80 ? Cancel : static_cast<char>(letter);
  } else {
    const std::string_view codes = head == 3 && sequence[2] == '2' ? ClearHome : ClearAllHome;
    std::memcpy(o, codes.data(), codes.size());
    o += codes.size();
  }
  out.Used(o);
}

// A run of characters: each one's glyph, a chunk's room at a time.
[[gnu::always_inline]] inline void Characters(std::string_view run, Gathered& out) {
  while (!run.empty()) {
    const std::size_t take = std::max<std::size_t>(1, std::min(run.size(), out.Left() / 3));
    char* o = out.Room(3 * take);
    o += text::GlyphsUtf8(run.substr(0, take), o);
    out.Used(o);
    run.remove_prefix(take);
  }
}

// Bytes through the encoder's states one by one.
void OneByOne(Utf8Encoder& encoder, std::string_view bytes, Gathered& out) {
  for (char c : bytes) {
    const std::string_view sent = encoder.Encode(static_cast<std::uint8_t>(c));
    char* o = out.Room(ClearAllHome.size());
    std::memcpy(o, sent.data(), sent.size());
    out.Used(o + sent.size());
  }
}

}  // namespace

// In the Normal state two things are taken at once: a run of characters,
// each looked up, and a whole sequence the block holds, after which the
// state is Normal again. Every other byte, a sequence cut by the block's
// end included, goes through Encode(byte).
void Utf8Encoder::Encode(std::string_view bytes, std::string& out) {
  Gathered gathered(out);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (state_ == State::Normal) {
      const char* const control = text::FindAnsiControl(p, end);
      if (control > p) {
        Characters(std::string_view(p, static_cast<std::size_t>(control - p)), gathered);
        p = control;
        if (p == end) break;
      }
      if (*p == Esc && end - p >= 3 && p[1] == '[') {
        const char* const command = text::FindNonParameter(p + 2, end);
        if (command < end) {
          WholeSequence(std::string_view(p, static_cast<std::size_t>(command + 1 - p)),
                        static_cast<std::size_t>(end - p), gathered);
          p = command + 1;
          continue;
        }
      }
    }
    OneByOne(*this, std::string_view(p++, 1), gathered);
  }
}

// The parts as the emulator read them, the bytes between them one by one,
// and what follows the last part as the block form without a reading reads
// it. Begun where the emulator began the block, the encoder is in the
// emulator's state all through it: Normal at every part.
void Utf8Encoder::Encode(std::string_view bytes, const text::AnsiReading& reading,
                         std::string& out) {
  // A reading of a block begun elsewhere than this encoder stands does not
  // describe what it reads.
  const bool inSequence = state_ == State::InSequence;
  const text::AnsiReading::Start here{static_cast<std::uint8_t>(state_),
                                      static_cast<std::uint8_t>(inSequence ? params_ : 0),
                                      inSequence && wholeClear_};
  if (!(reading.StartedAt() == here)) return Encode(bytes, out);
  std::size_t at = 0;
  {
    Gathered gathered(out);
    for (const text::AnsiReading::Part& part : reading.Parts()) {
      const std::size_t begin = part.Begin(), end = part.End();
      if (end > bytes.size() || begin < at) break;  // not this block's reading
      if (begin > at) OneByOne(*this, {bytes.data() + at, begin - at}, gathered);
      const std::string_view run(bytes.data() + begin, end - begin);
      if (part.TheKind() == text::AnsiReading::Kind::Characters) {
        Characters(run, gathered);
      } else {
        WholeSequence(run, bytes.size() - begin, gathered);
        state_ = State::Normal;
      }
      at = end;
    }
  }
  if (at < bytes.size()) Encode(bytes.substr(at), out);
}

}  // namespace line
