// The whole door on the simulated PC, with the caller's typing, the local
// keyboard and the carrier from the fuzzer. Invariants:
//   - the door ends with 0 only when the password and Enter were typed,
//     from either side, in order (letter case aside); it never ends with
//     1, as the configuration and its screens are good;
//   - no byte goes to the caller before the status bar is drawn, and from
//     then until the end of the run clears the screen, columns 1-67 of the
//     status bar's row never change (only the time field after them does);
//   - the door ends within an hour of virtual time after the last event of
//     the script: every wait has an end;
//   - the call never outlasts its minutes by more than a minute step (and
//     the time its end takes: a fade, a screen, a hang-up), however keys
//     come: a flood, a key now and then, none;
//   - the password, in any letter case, never shows on the local screen and
//     never reaches the caller (the screens and messages do not hold it,
//     and one echo character cannot spell it).
//
// The input: eight bytes of settings, then events of two bytes each, every
// event's time counted from the one before it.
//   byte 0    bit 0: no carrier at the start (local mode); bit 1: the modem
//             hangs up when DTR drops; bits 2-3: the minutes, less 1;
//             bit 4: a UTF-8 caller (--charset=utf8); bits 5-6: the tries
//             (0: 65,536); bit 7: the caller floods, each byte it types
//             coming FloodRepeat times at once
//   1         the echo character (CR and Ctrl-Z, which no line can hold as
//             its first byte and go on, give '*')
//   2-7       the input field's column and row, the message line's column
//             and row, the input and message colours: any byte, as a sysop
//             might write them
//   event     first byte: bits 6-7 the kind, bits 0-5 a count n
//             kind 0: the caller types the second byte after n x 25 ms
//             kind 1: the local keyboard gives it after n x 25 ms
//             kind 2: a pause of (n x 256 + second byte) x 10 ms
//             kind 3: after n x 25 ms the carrier goes on (odd second byte)
//                     or off (even)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "text/text.h"

namespace {

using fuzz::Require;

constexpr std::string_view Password = "WARDEN";
constexpr std::uint64_t MsPerStep = 25;
constexpr std::uint64_t PauseUnitMs = 10;
constexpr std::uint64_t GraceUs = 3600ull * 1000000;  // virtual time allowed after the script
constexpr std::size_t FloodRepeat = 64;
// A minute step: 1080 ticks of the PC timer.
constexpr double StepSeconds = 1080.0 * 65536 / 1193182;
// What a call may take past its minutes and one step: the prompt's fade
// before the first wait, then the end's own time (a message's fade and its
// pause, a screen, a hang-up of up to 19 s).
constexpr double EndSeconds = 30;
constexpr int BarRow = 25;
constexpr int BarFixedColumns = 67;  // the time field starts at column 68

sim::ScratchDir* scratch = nullptr;

constexpr std::size_t SettingsBytes = 8;

std::string ConfigText(const std::uint8_t* settings) {
  const int tries = (settings[0] >> 5) & 3;
  const int minutes = ((settings[0] >> 2) & 3) + 1;
  const char echo =
      settings[1] == '\r' || settings[1] == '\x1a' ? '*' : static_cast<char>(settings[1]);
  std::string cfg;
  for (std::string_view line :
       {"warden", "intro.ans", "Access denied.", "failure.ans", "Access granted!", "success.ans",
        "Wrong - try again.", "Type something!", "Enter the password:"}) {
    cfg += line;
    cfg += "\r\n";
  }
  cfg += echo;
  cfg += "\r\n";
  // Colours, then the field's and the messages' column and row.
  for (int n : {tries, minutes, int{settings[6]}, int{settings[7]}, int{settings[2]},
                int{settings[3]}, int{settings[4]}, int{settings[5]}})
    cfg += std::to_string(n) + "\r\n";
  return cfg;
}

// What the script gave each side, and when its last event is due.
struct Typed {
  std::string caller;
  std::string keyboard;
  std::uint64_t lastMs = 0;
};

Typed PlayScript(const std::uint8_t* data, std::size_t size, bool flood) {
  Typed typed;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const unsigned kind = data[i] >> 6;
    const std::uint64_t n = data[i] & 0x3F;
    const char byte = static_cast<char>(data[i + 1]);
    if (kind == 2) {
      at += (n * 256 + data[i + 1]) * PauseUnitMs;
      continue;
    }
    at += n * MsPerStep;
    if (kind == 0) {
      const std::string bytes(flood ? FloodRepeat : 1, byte);
      sim::CallerTypes(bytes, at);
      typed.caller += bytes;
    } else if (kind == 1) {
      sim::KeyboardTypes(std::string_view(&byte, 1), at);
      typed.keyboard += byte;
    } else {
      sim::CarrierChanges((data[i + 1] & 1) != 0, at);
    }
  }
  typed.lastMs = at;
  return typed;
}

// Whether target is a subsequence of some interleaving of a and b, each
// byte of a and b compared with the target's after upper-casing. The best
// match over the first i bytes of a and j of b is the larger of the two
// that end with a[i-1] or b[j-1]: a longer match never does worse.
bool TypedInOrder(std::string_view target, std::string_view a, std::string_view b) {
  auto step = [&](std::size_t matched, char c) {
    return matched < target.size() && text::UpperCaseChar(c) == target[matched] ? matched + 1
                                                                                : matched;
  };
  std::vector<std::size_t> row(b.size() + 1, 0);  // row[j]: the best for the current i
  for (std::size_t j = 1; j <= b.size(); ++j) row[j] = step(row[j - 1], b[j - 1]);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = step(row[0], a[i - 1]);
    for (std::size_t j = 1; j <= b.size(); ++j)
      row[j] = std::max(step(row[j], a[i - 1]), step(row[j - 1], b[j - 1]));
  }
  return row[b.size()] == target.size();
}

// Whether the bytes, every stride-th from the first, hold the password in
// any letter case. The password is letters A-Z, so clearing bit 5 of a byte
// upper-cases exactly the bytes that could match.
bool HoldsPassword(const std::uint8_t* bytes, std::size_t count, std::size_t stride) {
  for (std::size_t at = 0; at + Password.size() <= count; ++at) {
    std::size_t n = 0;
    while (n < Password.size() && (bytes[(at + n) * stride] & 0xDF) == Password[n]) ++n;
    if (n == Password.size()) return true;
  }
  return false;
}

bool ScreenHoldsPassword() {
  for (int row = 1; row <= screen::ScreenRows; ++row) {
    const std::uint8_t* cells = &screen::ConsoleCells[screen::CellIndex(1, row) * 2];
    if (HoldsPassword(cells, screen::ScreenColumns, 2)) return true;
  }
  return false;
}

// The status bar's fixed part, from the Show that completes it until the
// end of the run gives the window its 25th row back.
class BarWatch {
 public:
  void OnShow() {
    if (ended_) return;
    if (!drawn_) {
      if (sim::RowText(BarRow, 68, 70) != "TL=") return;
      Require(sim::pc.sent.empty(), "bytes went to the caller before the status bar was drawn");
      drawn_ = true;
      bar_ = Row();
      return;
    }
    if (screen::ConsoleGetWindow().y2 == BarRow) {
      ended_ = true;
      return;
    }
    Require(Row() == bar_, "the status bar changed");
  }

 private:
  static std::array<std::uint8_t, BarFixedColumns * 2> Row() {
    std::array<std::uint8_t, BarFixedColumns * 2> row{};
    for (int c = 1; c <= BarFixedColumns; ++c) {
      row[(c - 1) * 2] = screen::CellChar(c, BarRow);
      row[(c - 1) * 2 + 1] = screen::CellAttr(c, BarRow);
    }
    return row;
  }

  bool drawn_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, BarFixedColumns * 2> bar_{};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static sim::ScratchDir dir;
  scratch = &dir;
  const std::filesystem::path examples = WARDEX_EXAMPLES_DIR;
  for (const char* name : {"intro.ans", "success.ans", "failure.ans"})
    std::filesystem::copy_file(examples / name, dir.Path() / name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < SettingsBytes) return 0;
  scratch->Write("WARDEX.CFG", ConfigText(data));
  sim::Reset();
  sim::pc.carrier = (data[0] & 1) == 0;
  sim::pc.dropCarrierOnDtrLow = (data[0] & 2) != 0;
  const Typed typed = PlayScript(data + SettingsBytes, size - SettingsBytes, (data[0] & 0x80) != 0);
  const int minutes = ((data[0] >> 2) & 3) + 1;
  sim::pc.runawayUs = typed.lastMs * 1000 + GraceUs;
  BarWatch bar;
  // Every fourth frame is looked at for the password: what the door draws
  // stays up for more frames than that (a fade alone takes three).
  bool shown = false;
  int frames = 0;
  sim::pc.onShow = [&bar, &shown, &frames] {
    bar.OnShow();
    if (++frames % 4 == 0) shown = shown || ScreenHoldsPassword();
  };

  int code = -1;
  try {
    code = (data[0] & 0x10) != 0 ? sim::Run({"--charset=utf8", "2"}) : sim::Run({"2"});
  } catch (const std::runtime_error&) {
    Require(false, "the door ran on for an hour after the script's last event");
  }
  sim::pc.onShow = nullptr;
  Require(sim::Seconds(sim::pc.now) <= (minutes + 1) * StepSeconds + EndSeconds,
          "the call outlasted its minutes by more than a step");
  Require(!shown, "the typed password showed on the local screen");
  const std::string read = sim::WithoutCodes(sim::SentBytes());
  Require(!HoldsPassword(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), 1),
          "the typed password reached the caller");
  Require(code == run::ExitNormal || code == run::ExitDenied || code == run::ExitInactivity ||
              code == run::ExitTimeLimit,
          "the door ended with a code it has no reason for");
  if (code == run::ExitNormal) {
    const std::string withEnter = std::string(Password) + '\r';
    Require(TypedInOrder(withEnter, typed.caller, typed.keyboard),
            "the door let the caller in without the password");
  }
  return 0;
}
