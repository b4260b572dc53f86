// The WARDEX.CFG reader on any bytes. The reader either ends the program on
// the error screen (exit 1, nothing sent to the line) or fills the record:
// then every text is within its maximum and holds no line end or Ctrl-Z,
// the password is upper-cased and each screen file it names is there.
//
// The input is the file. The scratch folder holds the screens the example
// configuration names, so a mutated example gets past the file checks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "door/config.h"
#include "door/error_screen.h"
#include "door/exit.h"
#include "fuzz_check.h"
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
  const int code = sim::EndCode([] { door::LoadConfig(); });
  if (code == sim::NoEnd) {
    CheckRecord(door::DoorConfig);
  } else {
    Require(code == door::ExitError, "the reader ended with a code other than the error's");
    Require(!door::PendingErrorText.empty(), "the error screen had no message");
  }
  Require(sim::pc.sent.empty(), "the reader sent bytes to the line");
  return 0;
}
