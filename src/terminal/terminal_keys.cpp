#include "terminal/terminal_keys.h"

#include <string>

#include "text/cp437.h"

namespace terminal {

namespace {

// A key as the PC gives it: a byte, or 0 and a scan code.
struct PcKey {
  std::uint8_t code;
  bool extended;
};

constexpr PcKey Scan(std::uint8_t scan) {
  return {scan, true};
}
constexpr PcKey Plain(std::uint8_t byte) {
  return {byte, false};
}

constexpr std::uint8_t ScanF1 = 59;     // F1-F10 are 59-68
constexpr std::uint8_t ScanCtrlAt = 3;  // Ctrl-@ (the NUL byte)

// The sequences after ESC, as they stand once a CSI sequence is reduced to
// its first parameter and final byte ("[1;5A" is "[A", "[3;2~" is "[3~").
struct KeySequence {
  std::string_view after;  // the bytes after ESC
  PcKey key;
};

constexpr KeySequence Sequences[] = {
    // Cursor and editing keys, normal and application mode.
    {"[A", Scan(72)},
    {"[B", Scan(80)},
    {"[C", Scan(77)},
    {"[D", Scan(75)},
    {"[H", Scan(71)},
    {"[F", Scan(79)},
    {"OA", Scan(72)},
    {"OB", Scan(80)},
    {"OC", Scan(77)},
    {"OD", Scan(75)},
    {"OH", Scan(71)},
    {"OF", Scan(79)},
    {"[1~", Scan(71)},
    {"[7~", Scan(71)},
    {"[4~", Scan(79)},
    {"[8~", Scan(79)},
    {"[2~", Scan(82)},
    {"[3~", Scan(83)},
    {"[5~", Scan(73)},
    {"[6~", Scan(81)},
    {"[Z", Scan(15)},  // Shift-Tab
    // Function keys: xterm, VT220 and the Linux console.
    {"OP", Scan(ScanF1)},
    {"OQ", Scan(ScanF1 + 1)},
    {"OR", Scan(ScanF1 + 2)},
    {"OS", Scan(ScanF1 + 3)},
    {"[P", Scan(ScanF1)},
    {"[Q", Scan(ScanF1 + 1)},
    {"[R", Scan(ScanF1 + 2)},
    {"[S", Scan(ScanF1 + 3)},
    {"[11~", Scan(ScanF1)},
    {"[12~", Scan(ScanF1 + 1)},
    {"[13~", Scan(ScanF1 + 2)},
    {"[14~", Scan(ScanF1 + 3)},
    {"[15~", Scan(ScanF1 + 4)},
    {"[17~", Scan(ScanF1 + 5)},
    {"[18~", Scan(ScanF1 + 6)},
    {"[19~", Scan(ScanF1 + 7)},
    {"[20~", Scan(ScanF1 + 8)},
    {"[21~", Scan(ScanF1 + 9)},
    {"[23~", Scan(133)},
    {"[24~", Scan(134)},  // F11, F12
    {"[[A", Scan(ScanF1)},
    {"[[B", Scan(ScanF1 + 1)},
    {"[[C", Scan(ScanF1 + 2)},
    {"[[D", Scan(ScanF1 + 3)},
    {"[[E", Scan(ScanF1 + 4)},
    // The keypad in application mode: Enter and * + , - . / 0-9.
    {"OM", Plain(13)},
    {"Oj", Plain('*')},
    {"Ok", Plain('+')},
    {"Ol", Plain(',')},
    {"Om", Plain('-')},
    {"On", Plain('.')},
    {"Oo", Plain('/')},
    {"Op", Plain('0')},
    {"Oq", Plain('1')},
    {"Or", Plain('2')},
    {"Os", Plain('3')},
    {"Ot", Plain('4')},
    {"Ou", Plain('5')},
    {"Ov", Plain('6')},
    {"Ow", Plain('7')},
    {"Ox", Plain('8')},
    {"Oy", Plain('9')},
};

// PC scan codes of the letters, a to z, for Alt+letter.
constexpr std::uint8_t LetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

const PcKey* FindSequence(std::string_view after) {
  for (const KeySequence& s : Sequences)
    if (s.after == after) return &s.key;
  return nullptr;
}

void Push(std::vector<std::uint8_t>& keys, PcKey key) {
  if (key.extended) keys.push_back(0);
  keys.push_back(key.code);
}

// A CSI sequence's table form: "[" and the final byte, with the first
// parameter before a '~' final. Empty for a sequence no key sends (a
// private one, such as a mouse report, or a number too large).
std::string CsiForm(std::string_view params, char final) {
  const bool privateForm = !params.empty() && (params[0] < '0' || params[0] > ';');
  if (privateForm) return {};
  std::string form = "[";
  if (final == '~') {
    int n = 0;
    for (char c : params) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      if (n > 1000) return {};
    }
    form += std::to_string(n);
  }
  form += final;
  return form;
}

// One sequence that starts with ESC. Returns the bytes used, 0 to wait for more.
std::size_t DecodeEscape(std::string_view in, bool final, std::vector<std::uint8_t>& keys) {
  auto lone = [&]() -> std::size_t {
    keys.push_back(27);
    return 1;
  };
  if (in.size() < 2) return final ? lone() : 0;
  const char second = in[1];
  if (second == '[' && in.size() >= 3 && in[2] == '[') {  // the Linux console's F1-F5
    if (in.size() < 4) return final ? lone() : 0;
    if (const PcKey* key = FindSequence(in.substr(1, 3))) Push(keys, *key);
    return 4;
  }
  if (second == '[') {
    std::size_t i = 2;
    while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3F) ++i;  // parameters
    while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2F) ++i;  // intermediates
    if (i >= in.size()) return final ? lone() : 0;
    if (in[i] < 0x40 || in[i] > 0x7E) return lone();
    if (const PcKey* key = FindSequence(CsiForm(in.substr(2, i - 2), in[i]))) Push(keys, *key);
    return i + 1;  // unknown sequences are dropped whole
  }
  const PcKey altO = Scan(LetterScan['o' - 'a']);
  if (second == 'O') {  // SS3: application-mode cursor keys, F1-F4, keypad
    if (in.size() < 3) {
      if (!final) return 0;
      Push(keys, altO);
      return 2;
    }
    if (const PcKey* key = FindSequence(in.substr(1, 2))) {
      Push(keys, *key);
      return 3;
    }
    Push(keys, altO);  // Alt+O, then the byte after it
    return 2;
  }
  if ((second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z')) {
    Push(keys, Scan(LetterScan[(second | 0x20) - 'a']));
    return 2;
  }
  return lone();  // ESC then an ordinary key
}

// One UTF-8 character. Returns the bytes used, 0 to wait for more.
std::size_t DecodeCharacter(std::string_view in, bool final, std::vector<std::uint8_t>& keys) {
  char32_t ch = 0;
  const int used = text::DecodeUtf8(in, ch);
  if (used == 0) return final ? in.size() : 0;                      // a cut-off character: dropped
  if (used < 0) return 1;                                           // not UTF-8: dropped
  if (const auto b = text::UnicodeToCp437(ch)) keys.push_back(*b);  // else no such key
  return static_cast<std::size_t>(used);
}

}  // namespace

std::size_t DecodeTerminalKeys(std::string_view input, bool final,
                               std::vector<std::uint8_t>& keys) {
  std::size_t pos = 0;
  while (pos < input.size()) {
    const auto byte = static_cast<std::uint8_t>(input[pos]);
    std::size_t used = 1;
    if (byte == 0x1B) {
      used = DecodeEscape(input.substr(pos), final, keys);
    } else if (byte >= 0x80) {
      used = DecodeCharacter(input.substr(pos), final, keys);
    } else if (byte == 0x7F) {  // the Backspace key of a Linux terminal
      keys.push_back(8);
    } else if (byte == 0) {
      Push(keys, Scan(ScanCtrlAt));
    } else {
      keys.push_back(byte);
    }
    if (used == 0) break;
    pos += used;
  }
  return pos;
}

}  // namespace terminal
