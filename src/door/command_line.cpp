// The plain form keeps its rules and error screens; the options choose
// another line, a drop file, a telnet line. The chosen line is opened once
// the command line has passed; a device that cannot be opened leaves the
// door in local mode, with one line on stderr that says which and why. A
// descriptor handed over that is no caller's line (a listening socket, a
// pipe) ends the door on the error screen with exit code 1.
#include "door/command_line.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "door/call_info.h"
#include "door/call_log.h"
#include "door/config.h"
#include "door/drop_file.h"
#include "door/error_screen.h"
#include "door/operator_notes.h"
#include "line/fossil.h"
#include "line/line_choice.h"
#include "run/exit.h"
#include "text/text.h"

namespace door {

namespace {

constexpr std::string_view ParameterCountText = "Invalid number of commandline parameters!";
constexpr std::string_view PortRangeText = "Only comports 1 - 4 are supported!";

// The minutes a drop file leaves the caller; -1 when there is none.
int minutesLeft = -1;
// The caller's line was opened; with no carrier on it then, the caller had
// gone before the door began.
bool lineOpened = false;

// Words are separated by blanks and control characters (bytes 0-32).
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
    const std::size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 32) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

[[noreturn]] void CommandLineError(std::string_view message) {
  SetErrorMessage(message);
  ShowErrorScreen();
}

// The COM port, 1-4; 1 when the port may be and is left out.
int ReadPort(const DoorOptions& options) {
  std::string operands;
  for (const std::string& word : options.operands) {
    if (!operands.empty()) operands += ' ';
    operands += word;
  }
  const std::vector<std::string_view> words = SplitWords(operands);
  if (words.empty() && PortOptional(options)) return 0;
  if (words.size() != 1) CommandLineError(ParameterCountText);
  const std::int32_t port = text::TextToInt(words[0]);
  if (port < 1 || port > 4) CommandLineError(PortRangeText);
  return port;
}

// The drop file --dropfile names, as main read it or read now.
DropFile TakeDropFile(const DoorOptions& options) {
  std::optional<DropFile> drop = DropFileRead;
  std::string error;
  if (!drop) drop = ReadDropFile(*options.dropFile, error, !LineOptionGiven(options));
  if (!drop) CommandLineError(error);
  return *drop;
}

// The port of the call: PORT, else the drop file's COM port when the file
// gives the line, else 1. A PORT that names another COM port than the file
// is an error: one of the two is not the caller's.
int PortOfCall(int given, const DropFile* drop) {
  if (drop && drop->comPort > 0) {
    if (given != 0 && given != drop->comPort)
      CommandLineError("PORT " + std::to_string(given) + " differs from COM" +
                       std::to_string(drop->comPort) + " in the drop file");
    return drop->comPort;
  }
  return given != 0 ? given : 1;
}

struct Chosen {
  bool line = true;  // false: a drop file's local call, no line at all
  line::LineChoice choice;
  std::string name;  // the line in words, before what it turns out to be
};

// The line a drop file names, when the command line names none: a
// DOOR32.SYS descriptor, or a COM port of DOOR.SYS or DORINFOn.DEF.
Chosen FromDropFile(const DropFile& drop, bool telnet, int port) {
  Chosen c;
  c.line = drop.commType != DropFile::Local;
  c.choice.telnet = c.choice.negotiate = telnet;
  if (drop.comPort > 0) {
    c.choice.path = "/dev/ttyS" + std::to_string(port - 1);
    c.choice.modem = true;
    c.name = c.choice.path;
    return c;
  }
  c.choice.source = line::LineChoice::Source::Descriptor;
  c.choice.fd = drop.handle;
  // Over a BBS's telnet socket the options are settled already.
  c.choice.telnet = telnet || drop.commType == DropFile::Telnet;
  c.choice.negotiate = telnet && drop.commType != DropFile::Telnet;
  c.choice.modem = drop.commType == DropFile::Serial;
  c.name = "fd " + std::to_string(drop.handle);
  return c;
}

Chosen ChooseLine(const DoorOptions& options, int port, const DropFile* drop) {
  Chosen c;
  if (drop && !LineOptionGiven(options)) {
    c = FromDropFile(*drop, options.telnet, port);
    c.choice.proxyFrom = options.proxyFrom;
    return c;
  }
  c.choice.proxyFrom = options.proxyFrom;
  c.choice.telnet = c.choice.negotiate = options.telnet;
  if (options.stdio || options.fd) {
    c.choice.source = line::LineChoice::Source::Descriptor;
    c.choice.fd = options.stdio ? 0 : *options.fd;
    c.name = options.stdio ? "stdin" : "fd " + std::to_string(*options.fd);
    return c;
  }
  c.choice.path = options.device ? *options.device : "/dev/ttyS" + std::to_string(port - 1);
  c.choice.modem = true;
  c.name = c.choice.path;
  return c;
}

// True when there is a line to look for a carrier on.
bool OpenChosenLine(const Chosen& chosen, int port) {
  const std::string com = "COM" + std::to_string(port);
  if (!chosen.line) {
    CallInfo.Line = "local (drop file)";
    return false;
  }
  const line::OpenedLine opened = line::OpenLine(line::CommPort, chosen.choice);
  if (opened.healthCheck) {
    // A balancer looking whether the node answers: no caller, nothing to log.
    LeaveCallUnlogged();
    run::EndProgram(run::ExitTimeLimit, run::EndCause::CarrierLost);
  }
  if (opened.gone) {
    CallInfo.Line = chosen.name;
    run::EndProgram(run::ExitTimeLimit, run::EndCause::CallerGone);
  }
  if (opened.refused) {
    CallInfo.Line = chosen.name;
    CallInfo.Peer = opened.peer;
    CommandLineError(chosen.name + ": " + opened.failure);
  }
  if (!opened.open) {
    NoteForOperator(chosen.name + ": " + opened.failure + "; running in local mode", NoteWarning);
    CallInfo.Line = chosen.name + " (not open)";
    return true;
  }
  lineOpened = true;
  const bool device = chosen.choice.source == line::LineChoice::Source::Device;
  CallInfo.Line = device ? com + " " + chosen.name : chosen.name;
  if (!device && !opened.kind.empty()) CallInfo.Line += " (" + opened.kind + ")";
  if (chosen.choice.telnet) CallInfo.Line += ", telnet";
  CallInfo.Peer = opened.peer;
  CallInfo.Address = opened.address;
  return true;
}

}  // namespace

std::optional<DropFile> DropFileRead;
std::optional<std::string> DirectoryEntered;

std::string EnterDirectory(const DoorOptions& options) {
  if (!options.directory) return "";
  std::error_code error;
  std::filesystem::current_path(*options.directory, error);
  if (!error) return "";
  return "Cannot change to directory " + *options.directory + ": " + error.message();
}

void CheckCommandLineWords(const DoorOptions& options) {
  if (!options.error.empty()) CommandLineError(options.error);
  ReadPort(options);
}

void ReadCommandLine(const DoorOptions& options) {
  const std::string directoryFault = DirectoryEntered ? *DirectoryEntered : EnterDirectory(options);
  if (!directoryFault.empty()) CommandLineError(directoryFault);
  if (!options.error.empty()) CommandLineError(options.error);
  const int given = ReadPort(options);
  std::optional<DropFile> drop;
  if (options.dropFile) {
    drop = TakeDropFile(options);
    minutesLeft = drop->minutesLeft;
    CallInfo.Node = drop->node;
    CallInfo.User = drop->user;
  }
  const int port = PortOfCall(given, drop ? &*drop : nullptr);
  line::CommPort = static_cast<std::uint8_t>(port - 1);
  const bool haveLine = OpenChosenLine(ChooseLine(options, port, drop ? &*drop : nullptr), port);
  // Decided once: a carrier lost later is noticed by the key input.
  line::LocalMode = !haveLine || !line::CarrierDetect(line::CommPort);
}

void ApplyMinutesLeft() {
  if (minutesLeft >= 0 && minutesLeft < DoorConfig.TimeLimit)
    DoorConfig.TimeLimit = static_cast<std::uint16_t>(minutesLeft);
}

bool CallerGoneAtStart() {
  return lineOpened && line::LocalMode;
}

void ResetCommandLineState() {
  minutesLeft = -1;
  lineOpened = false;
}

}  // namespace door
