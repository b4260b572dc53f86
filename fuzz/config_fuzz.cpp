// The WARDEX.CFG reader on any bytes, against a second reading of the
// same bytes by the format's rules, written here apart from the door's
// reader: both must end the same way (the record, a missing screen with its
// path, an invalid file) with the same values. The door's reader either
// ends the program on the error screen (exit 1, nothing sent to the line)
// or fills the record: then every text is within its maximum and holds no
// line end or Ctrl-Z, the password is upper-cased and each screen file it
// names is there.
//
// The input is the file. The scratch folder holds the screens the example
// configuration names, so a mutated example gets past the file checks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "door/config.h"
#include "door/error_screen.h"
#include "fuzz_check.h"
#include "run/exit.h"
#include "sim/sim_pc.h"
#include "text/text.h"

namespace {

using fuzz::Require;

sim::ScratchDir* scratch = nullptr;

template <std::size_t Max>
void CheckText(const text::ShortText<Max>& field) {
  Require(field.size() <= Max, "a text is longer than its maximum");
  const std::string_view v = field.View();
  Require(v.find('\r') == std::string_view::npos, "a text holds a carriage return");
  Require(v.find('\x1a') == std::string_view::npos, "a text holds a Ctrl-Z");
}

void CheckScreenNamed(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path path{std::string(name)};
  Require(!name.empty() && std::filesystem::exists(path, ec) &&
              !std::filesystem::is_directory(path, ec),
          "a screen file named by an accepted configuration is missing");
}

// The format's rules on a whole file in memory.
class Reading {
 public:
  explicit Reading(std::string_view bytes) : bytes_(bytes) {}

  // No byte left, a Ctrl-Z next, or a failed read.
  bool AtEnd() const { return failed_ || at_ >= bytes_.size() || bytes_[at_] == '\x1a'; }
  bool Failed() const { return failed_; }

  std::string Text(std::size_t max) {
    std::string value;
    while (!AtEnd() && bytes_[at_] != '\r' && value.size() < max) value += bytes_[at_++];
    SkipLine();
    return value;
  }

  std::uint8_t Char() {
    const std::uint8_t c = AtEnd() ? 0x1a : static_cast<std::uint8_t>(bytes_[at_++]);
    SkipLine();
    return c;
  }

  std::int32_t Number() {
    while (!AtEnd() && static_cast<std::uint8_t>(bytes_[at_]) <= 32) ++at_;
    std::string digits;
    while (!AtEnd() && static_cast<std::uint8_t>(bytes_[at_]) > 32 && digits.size() < 32)
      digits += bytes_[at_++];
    std::int32_t value = 0;
    if (!digits.empty() && !text::ParseWholeNumber(digits, value)) {
      failed_ = true;
      value = 0;
    }
    SkipLine();
    return value;
  }

 private:
  // Through the next CR and one LF right after it, stopping before a Ctrl-Z.
  void SkipLine() {
    while (!AtEnd()) {
      if (bytes_[at_++] != '\r') continue;
      if (at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
      return;
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

bool ScreenThere(const std::string& name) {
  std::error_code ec;
  return !name.empty() && name.find('\0') == std::string::npos &&
         std::filesystem::exists(name, ec) && !std::filesystem::is_directory(name, ec);
}

// How the second reading ends: the record, or the error screen's text.
struct Expected {
  door::DoorConfigRecord record;
  std::string errorText;  // empty when the file loads
};

Expected ReadByTheRules(std::string_view bytes) {
  Expected e;
  door::DoorConfigRecord& c = e.record;
  Reading r(bytes);
  const std::string invalid = "iNV\x92LiD C0NFiGFiLE - WARDEX.CFG";
  // Lines 1-17 must leave something for the next; a path must name a file.
  auto ended = [&] {
    if (r.AtEnd()) e.errorText = invalid;
    return r.AtEnd();
  };
  // A screen that is not there is named by its line, never by its text.
  auto missing = [&](const std::string& path, int line) {
    if (ScreenThere(path)) return false;
    e.errorText = "File not found - the screen on line " + std::to_string(line) + " of WARDEX.CFG";
    return true;
  };
  auto message = [&](auto& field) {
    field = r.Text(19);
    return ended();
  };
  auto path = [&](auto& field, int line) {
    const std::string p = r.Text(79);
    field = p;
    return missing(p, line) || ended();
  };
  auto number = [&](auto& field) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(r.Number());
    return ended();
  };
  c.Password = text::UpperCaseText(r.Text(10)).View();
  if (ended() || path(c.IntroFile, 2) || message(c.FailureMessage) || path(c.FailureFile, 4) ||
      message(c.SuccessMessage) || path(c.SuccessFile, 6) || message(c.WrongTryMessage) ||
      message(c.EmptyInputMessage) || message(c.PromptMessage))
    return e;
  c.EchoChar = r.Char();
  if (ended() || number(c.MaxTries) || number(c.TimeLimit) || number(c.InputColour) ||
      number(c.MessageColour) || number(c.InputX) || number(c.InputY) || number(c.MessageX))
    return e;
  c.MessageY = static_cast<std::uint8_t>(r.Number());
  if (r.Failed()) e.errorText = invalid;
  return e;
}

bool SameRecord(const door::DoorConfigRecord& a, const door::DoorConfigRecord& b) {
  return a.Password == b.Password && a.IntroFile == b.IntroFile &&
         a.FailureMessage == b.FailureMessage && a.FailureFile == b.FailureFile &&
         a.SuccessMessage == b.SuccessMessage && a.SuccessFile == b.SuccessFile &&
         a.WrongTryMessage == b.WrongTryMessage && a.EmptyInputMessage == b.EmptyInputMessage &&
         a.PromptMessage == b.PromptMessage && a.EchoChar == b.EchoChar &&
         a.MaxTries == b.MaxTries && a.TimeLimit == b.TimeLimit && a.InputColour == b.InputColour &&
         a.MessageColour == b.MessageColour && a.InputX == b.InputX && a.InputY == b.InputY &&
         a.MessageX == b.MessageX && a.MessageY == b.MessageY;
}

void CheckRecord(const door::DoorConfigRecord& c) {
  CheckText(c.Password);
  CheckText(c.IntroFile);
  CheckText(c.FailureMessage);
  CheckText(c.FailureFile);
  CheckText(c.SuccessMessage);
  CheckText(c.SuccessFile);
  CheckText(c.WrongTryMessage);
  CheckText(c.EmptyInputMessage);
  CheckText(c.PromptMessage);
  Require(text::UpperCaseText(c.Password) == c.Password.View(), "the password is not upper-cased");
  CheckScreenNamed(c.IntroFile);
  CheckScreenNamed(c.FailureFile);
  CheckScreenNamed(c.SuccessFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static sim::ScratchDir dir;
  scratch = &dir;
  for (const char* name : {"intro.ans", "failure.ans", "success.ans"}) dir.Write(name, "[screen]");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scratch->Write(std::string(door::ConfigFileName),
                 std::string_view(reinterpret_cast<const char*>(data), size));
  sim::Reset();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Expected expected = ReadByTheRules(bytes);
  const int code = sim::EndCode([] { door::LoadConfig(); });
  if (code == sim::NoEnd) {
    Require(expected.errorText.empty(), "the reader took a file the rules refuse");
    CheckRecord(door::DoorConfig);
    Require(SameRecord(door::DoorConfig, expected.record),
            "the reader's values are not the rules' values");
  } else {
    Require(code == run::ExitError, "the reader ended with a code other than the error's");
    Require(!expected.errorText.empty(), "the reader refused a file the rules take");
    Require(door::PendingErrorText == expected.errorText,
            "the reader refused the file for another reason than the rules");
  }
  Require(sim::pc.sent.empty(), "the reader sent bytes to the line");
  return 0;
}
