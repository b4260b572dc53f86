#include "door/config_check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "door/command_line.h"
#include "door/config.h"
#include "door/config_detail.h"
#include "door/drop_file.h"
#include "door/error_screen.h"
#include "door/operator_notes.h"
#include "door/password.h"
#include "door/startup.h"
#include "run/exit.h"
#include "text/file_reader.h"
#include "text/file_system.h"

namespace door {

namespace {

struct Findings {
  std::vector<std::string> facts;
  std::vector<std::string> warnings;
  std::string fault;  // the first fault, as stderr gives it
  std::optional<DropFile> drop;
};

using CheckRun = void (*)(const DoorOptions&, Findings&);

std::string Line(std::size_t value) {
  return "line " + std::to_string(ConfigAsRead.line[value - 1]);
}

std::string Quoted(std::string_view cp437) {
  return "'" + ReportText(cp437) + "'";
}

// -C DIR, as the door enters it.
void CheckDirectory(const DoorOptions& options, Findings& f) {
  const std::string fault = DirectoryEntered ? *DirectoryEntered : EnterDirectory(options);
  if (!fault.empty()) f.fault = ReportText(fault);
}

// The options and the port, by the command line's own rules.
void CheckCommandLine(const DoorOptions& options, Findings&) {
  CheckCommandLineWords(options);
}

void CheckConfigFile(const DoorOptions&, Findings& f) {
  LoadConfig();
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  f.facts.push_back(std::string(ConfigFileName) + ": " +
                    (!error ? ReportText(cwd.native()) + "/" : "") + std::string(ConfigFileName));
}

// A password the field cuts cannot be typed whole: the door would turn
// away a caller who knows it.
// --password-hash=FILE, read as the door reads it: a file it refuses is a
// fault; line 1 of WARDEX.CFG is then not used.
void CheckPasswordHash(const DoorOptions& options, Findings& f) {
  if (!options.passwordHash) return;
  const bool lineOneHeld = !DoorConfig.Password.empty();
  LoadPasswordHash(*options.passwordHash);
  f.facts.push_back("password: the hash in " + ReportText(*options.passwordHash));
  if (lineOneHeld)
    f.warnings.push_back(Line(1) +
                         ": a password stands in the clear, which --password-hash leaves unused: "
                         "empty the line");
}

// Line 1's password, where it is the one tries are checked against.
void CheckPassword(const DoorOptions& options, Findings& f) {
  if (!options.passwordHash && PasswordCut()) f.fault = std::string(PasswordCutText());
}

std::string DropLine(const DoorOptions& options, const DropFile& drop) {
  if (LineOptionGiven(options)) return "the line from the command line";
  if (drop.comPort > 0)
    return "line COM" + std::to_string(drop.comPort) + " /dev/ttyS" +
           std::to_string(drop.comPort - 1);
  if (drop.commType == DropFile::Local) return "local (no line)";
  return "line fd " + std::to_string(drop.handle) +
         (drop.commType == DropFile::Telnet ? " (telnet)" : " (serial)");
}

void CheckDropFile(const DoorOptions& options, Findings& f) {
  if (!options.dropFile) return;
  std::string error;
  f.drop = ReadDropFile(*options.dropFile, error, !LineOptionGiven(options));
  if (!f.drop) {
    f.fault = ReportText(error);
    return;
  }
  const DropFile& d = *f.drop;
  std::string fact = "drop file: " + ReportText(*options.dropFile) + ", a " +
                     DropFileFormatName(d) + ": node " + std::to_string(d.node);
  if (!d.user.empty()) fact += ", user " + Quoted(d.user);
  fact += ", " + std::to_string(d.minutesLeft) + " minutes left, " + DropLine(options, d);
  f.facts.push_back(fact);
}

void ReportTriesAndMinutes(const DoorOptions&, Findings& f) {
  const DoorConfigRecord& c = DoorConfig;
  f.facts.push_back(c.MaxTries == 0 ? "tries: 65536 (0 on " + Line(11) + ")"
                                    : "tries: " + std::to_string(c.MaxTries));
  std::string minutes = "minutes: " + std::to_string(c.TimeLimit);
  if (f.drop && f.drop->minutesLeft < c.TimeLimit)
    minutes = "minutes: " + std::to_string(f.drop->minutesLeft) + " (the drop file's; " +
              std::to_string(c.TimeLimit) + " in " + std::string(ConfigFileName) + ")";
  f.facts.push_back(minutes);
}

std::string Seconds(std::uint64_t bytes, unsigned bitsPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(bytes) * 10 / bitsPerSecond);
  return text;
}

// The bytes the display sends, by its end rule: the first byte always, then
// up to the end or the first 0x1A (an empty or unreadable file sends one).
std::uint64_t ShownBytes(text::FileReader& file) {
  constexpr std::uint8_t EndOfText = 0x1A;
  std::uint64_t bytes = 1;
  std::uint8_t byte;
  if (file.Peek(byte)) file.Skip();
  for (; file.Peek(byte) && byte != EndOfText; file.Skip()) ++bytes;
  return bytes;
}

void CheckScreens(const DoorOptions&, Findings& f) {
  const DoorConfigRecord& c = DoorConfig;
  const struct {
    std::size_t value;
    const char* what;
    std::string_view path;
  } screens[] = {
      {2, "intro", c.IntroFile}, {4, "failure", c.FailureFile}, {6, "success", c.SuccessFile}};
  for (const auto& s : screens) {
    text::FileReader file(s.path);
    const std::uint64_t bytes = ShownBytes(file);
    f.facts.push_back(std::string(s.what) + " screen: " + ReportText(s.path) + ", " +
                      std::to_string(bytes) + (bytes == 1 ? " byte, " : " bytes, ") +
                      Seconds(bytes, 2400) + " at 2400 bps, " + Seconds(bytes, 115200) +
                      " at 115200 bps");
    if (file.Fault() == text::FileFault::NotRegular)
      f.warnings.push_back(Line(s.value) + ": " + ReportText(s.path) + " is " +
                           std::string(text::FileKindName(file.NotRegularKind())) +
                           ", not a regular file: the door shows it as an empty screen");
    else if (file.Failed())
      f.warnings.push_back(Line(s.value) + ": " + ReportText(s.path) +
                           " cannot be read: " + std::strerror(file.FaultErrno()) +
                           ": the door shows it as an empty screen");
    const std::string variant = CaseVariantOf(s.path);
    if (!variant.empty())
      f.warnings.push_back(
          Line(s.value) + ": " + ReportText(s.path) + ": there is also " + ReportText(variant) +
          ", which differs only in letter case; the door shows " + ReportText(s.path));
  }
}

// A text the field cuts: the door shows (or looks for) only its start.
void CheckTexts(const DoorOptions&, Findings& f) {
  for (std::size_t value = 2; value <= ConfigValues; ++value) {
    const ConfigLineRow& row = ConfigLines[value - 1];
    if (row.kind != ConfigKind::Text && row.kind != ConfigKind::Path) continue;
    const std::string_view kept = row.text();
    const std::size_t length = ConfigAsRead.length[value - 1];
    if (length <= kept.size()) continue;
    const bool path = row.kind == ConfigKind::Path;
    f.warnings.push_back(Line(value) + ": the " + std::string(row.name) + (path ? "'s path" : "") +
                         " has " + std::to_string(length) + " characters (its field holds " +
                         std::to_string(kept.size()) + "): the door " +
                         (path ? "looks for" : "shows") + " its first " +
                         std::to_string(kept.size()) + ", " + Quoted(kept));
  }
  if (ConfigAsRead.length[9] > 1)
    f.warnings.push_back(
        Line(10) + ": the echo character's line has " + std::to_string(ConfigAsRead.length[9]) +
        " characters: the door echoes the first, " + Quoted(ConfigLines[9].text()));
}

// What the door does with a number it keeps (cut to its field) that lies
// outside the range of the table of lines.
std::string KeptEffect(ConfigUse use, std::uint32_t kept, std::size_t cells) {
  const std::string k = std::to_string(kept);
  switch (use) {
    case ConfigUse::Tries: return kept == 0 ? "65536 tries" : k + " tries";
    case ConfigUse::Minutes: return k + " minutes";
    case ConfigUse::Colour:
      if (kept <= 15) return "colour " + k;
      return "the caller's terminal keeps the colour before it, the local screen shows colour " +
             std::to_string(kept & 15) + " blinking";
    case ConfigUse::Column:
      if (kept == 0 || kept > 80)
        return "the local screen cannot move to column " + k +
               " and draws where its cursor stands; the caller's terminal goes to its nearest "
               "column";
      return "the " + std::to_string(cells) + " cells from column " + k +
             " run past column 79 and wrap at the screen's edge";
    case ConfigUse::Row:
      return "the local screen cannot move to row " + k +
             " (the door's window is rows 1-24) and draws where its cursor stands; the caller's "
             "terminal goes to its nearest row";
    case ConfigUse::None: break;
  }
  return "";
}

void CheckNumbers(const DoorOptions&, Findings& f) {
  for (std::size_t value = 1; value <= ConfigValues; ++value) {
    const ConfigLineRow& n = ConfigLines[value - 1];
    if (n.kind != ConfigKind::Number) continue;
    const std::int32_t raw = ConfigAsRead.number[value - 1];
    if (raw >= n.min && raw <= n.max) continue;
    const std::uint32_t mask = static_cast<std::uint32_t>((1ull << n.width) - 1);
    const std::uint32_t kept = static_cast<std::uint32_t>(raw) & mask;
    std::string effect = KeptEffect(n.use, kept, n.cells);
    if (static_cast<std::uint32_t>(raw) > mask)
      effect = "the door keeps its low " + std::to_string(n.width) + " bits, " +
               std::to_string(kept) + ": " + effect;
    f.warnings.push_back(Line(value) + ": the " + std::string(n.name) + " " + std::to_string(raw) +
                         " is outside " + std::to_string(n.min) + "-" + std::to_string(n.max) +
                         ": " + effect);
  }
}

// The message line drawn over the input field, or the field over it.
void CheckPlaces(const DoorOptions&, Findings& f) {
  const DoorConfigRecord& c = DoorConfig;
  const int fieldEnd = c.InputX + 9;
  const int messageEnd = c.MessageX + 18;
  if (c.InputY != c.MessageY || fieldEnd < c.MessageX || messageEnd < c.InputX) return;
  const std::string row = std::to_string(c.InputY);
  f.warnings.push_back("the input field (columns " + std::to_string(c.InputX) + "-" +
                       std::to_string(fieldEnd) + " of row " + row + ") and the message line (" +
                       std::to_string(c.MessageX) + "-" + std::to_string(messageEnd) + " of row " +
                       row + ") overlap: each message draws over the field");
}

// WARDEX.CFG holds the password: its owner and the door's group may read
// it (the package's root:wardex 0640), no one else; the hash file is held
// to the same rule by the door itself (a fault, above).
void CheckPermissions(const DoorOptions&, Findings& f) {
  const std::string name(ConfigFileName);
  const text::FileReader file(name);  // mode 0 when it cannot be opened
  const SecretFileOpening opening = SecretFileOpenTo(file.Mode(), file.Group());
  if (!opening.who.empty())
    f.warnings.push_back(name + " holds the password and " + opening.who + ": " + opening.fix +
                         " " + name);
}

// The command a caller let in is handed on to, looked up as execvp will.
std::string FindCommand(const std::string& name, int& error) {
  text::FileSystem& files = text::TheFileSystem();
  error = ENOENT;
  if (name.find('/') != std::string::npos) return files.MayExecute(name, error) ? name : "";
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    int unused = 0;
    if (files.KindOf(candidate, unused) == text::FileKind::Regular) {
      if (files.MayExecute(candidate, unused)) return candidate;
      error = EACCES;
    }
    start = end + 1;
  }
  return "";
}

void CheckCommand(const DoorOptions& options, Findings& f) {
  if (options.command.empty()) return;
  const std::string& name = options.command.front();
  int error = 0;
  const std::string found = FindCommand(name, error);
  if (!found.empty()) {
    f.facts.push_back("command: " + ReportText(found));
    return;
  }
  f.warnings.push_back("the command after --, " + Quoted(name) +
                       ", cannot be run here: " + std::strerror(error) +
                       ": a caller let in would end with " + (error == ENOENT ? "127" : "126"));
}

// Where a caller let in is put through to; the BBS itself is not called.
void CheckForward(const DoorOptions& options, Findings& f) {
  if (!options.forward) return;
  std::string fact = "forward: to " + ReportText(options.forward->Text());
  if (options.sendProxy)
    fact += std::string(", the caller's address first in a PROXY ") +
            (*options.sendProxy == line::ProxyVersion::V1 ? "v1" : "v2") + " header";
  f.facts.push_back(fact);
}

// In order; a fault stops the list.
const CheckRun Checks[] = {
    CheckDirectory, CheckCommandLine,      CheckConfigFile, CheckPasswordHash, CheckPassword,
    CheckDropFile,  ReportTriesAndMinutes, CheckScreens,    CheckTexts,        CheckNumbers,
    CheckPlaces,    CheckPermissions,      CheckCommand,    CheckForward,
};

}  // namespace

int RunConfigCheck(const DoorOptions& options, std::string& report) {
  ResetProgramState();
  RecordErrorsOnly(true);
  Findings f;
  for (const CheckRun check : Checks) {
    try {
      check(options, f);
    } catch (const run::ProgramEnd&) {
      f.fault = ErrorReport();
    }
    if (!f.fault.empty()) break;
  }
  RecordErrorsOnly(false);
  WipeConfigSecrets();
  if (!f.fault.empty()) {
    report = "wardex: " + f.fault + "\n";
    return run::ExitError;
  }
  report = "ok\n";
  for (const std::string& fact : f.facts) report += fact + "\n";
  for (const std::string& warning : f.warnings) report += "warning: " + warning + "\n";
  return run::ExitNormal;
}

}  // namespace door
