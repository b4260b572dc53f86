#include "door/hash_password.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/password.h"
#include "screen/console_device.h"
#include "text/cp437.h"
#include "text/wipe.h"

namespace door {

namespace {

// A typed line; a longer one is refused, not kept.
constexpr std::size_t MaxLineBytes = 256;

struct Line {
  std::array<char, MaxLineBytes> bytes{};
  std::size_t length = 0;

  std::string_view View() const { return {bytes.data(), length}; }
  ~Line() { text::WipeBytes(bytes.data(), bytes.size()); }
};

using Got = screen::PromptDevice::Got;

// One line without its line end (LF, or CR LF); reading stops at the
// bound, so no endless input is read on.
Got ReadLine(screen::PromptDevice& prompt, Line& line, std::string& why) {
  const Got got = prompt.ReadLine(line.bytes.data(), line.bytes.size(), line.length, why);
  if (line.length > 0 && line.bytes[line.length - 1] == '\r') line.bytes[--line.length] = 0;
  return got;
}

// The typed line as the door sees it typed, CP437: UTF-8 decoded when the
// whole line is UTF-8, else the bytes as they stand.
bool ToCp437(std::string_view typed, Line& out, std::string& refused) {
  out.length = 0;
  for (std::size_t at = 0; at < typed.size();) {
    char32_t ch = 0;
    const int n = text::DecodeUtf8(typed.substr(at), ch);
    if (n <= 0) {
      std::copy(typed.begin(), typed.end(), out.bytes.begin());
      out.length = typed.size();
      return true;
    }
    // ASCII as it is, control characters too: the password's rules refuse
    // those by name.
    const std::optional<std::uint8_t> byte =
        ch < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(ch))
                  : text::UnicodeToCp437(ch);
    if (!byte) {
      refused =
          "the password holds a character that code page 437 has not, so no caller "
          "can type it";
      return false;
    }
    out.bytes[out.length++] = static_cast<char>(*byte);
    at += static_cast<std::size_t>(n);
  }
  return true;
}

int Refuse(screen::PromptDevice& prompt, const std::string& reason) {
  // With stderr gone the exit code alone tells.
  prompt.WriteError("wardex: " + reason + "\n");
  return 1;
}

// The password typed twice on the terminal, with the echo off.
Got AskTwice(screen::PromptDevice& prompt, Line& first, std::string& refused) {
  Line second;
  std::string why;
  if (!prompt.EchoOff(why)) {
    refused = "cannot turn the terminal's echo off: " + why;
    return Got::Failed;
  }
  Got got = prompt.WriteError("Password: ") ? ReadLine(prompt, first, why) : Got::Failed;
  if (got == Got::Line)
    got = prompt.WriteError("Again: ") ? ReadLine(prompt, second, why) : Got::Failed;
  prompt.EchoBack(got == Got::TooLong);
  if (got == Got::Failed) refused = "cannot read the password" + (why.empty() ? "" : ": " + why);
  if (got == Got::Line && first.View() != second.View()) {
    refused = "the two passwords differ";
    return Got::Failed;
  }
  return got;
}

}  // namespace

int RunHashPassword(screen::PromptDevice& prompt) {
  Line typed, cp437;
  std::string refused;
  Got got = Got::Failed;
  if (prompt.InputIsTerminal()) {
    got = AskTwice(prompt, typed, refused);
  } else {
    std::string why;
    got = ReadLine(prompt, typed, why);
    if (got == Got::Failed) refused = "cannot read the password: " + why;
  }
  switch (got) {
    case Got::Line: break;
    case Got::Nothing: return Refuse(prompt, "no password given");
    case Got::TooLong: return Refuse(prompt, "the line is too long for a password");
    case Got::Failed: return Refuse(prompt, refused);
  }
  if (!ToCp437(typed.View(), cp437, refused)) return Refuse(prompt, refused);
  std::string hash = MakePasswordHash(cp437.View(), refused);
  if (hash.empty()) return Refuse(prompt, refused);
  hash += '\n';
  std::string why;
  const bool written = prompt.WriteOut(hash, why);
  text::WipeBytes(hash.data(), hash.size());
  if (!written) return Refuse(prompt, "cannot write the hash: " + why);
  return 0;
}

}  // namespace door
