// The program's entry on Linux: the platform's clock, the caller's line and
// the console are installed beneath the door, the break signals are caught,
// and whatever way the door ends, the line, the terminal and its colours
// and cursor are put back as they were found before the exit code is
// returned. --help and --version answer before anything else, then
// --hash-password, and --check instead of a call. What the door has to tell
// the sysop on stderr comes after that, where the door's screen can no
// longer draw over it. A caller let in is then handed on to the command
// after "--", which runs in the door's place with what the door found at
// its start put back, or put through by the door itself to the BBS that
// --forward names.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "door/call_info.h"
#include "door/call_log.h"
#include "door/command_line.h"
#include "door/config_check.h"
#include "door/hash_password.h"
#include "door/node_claim.h"
#include "door/operator_notes.h"
#include "door/options.h"
#include "door/startup.h"
#include "line/caller_address.h"
#include "line/fossil.h"
#include "line/line_choice.h"
#include "linux/forwarder.h"
#include "linux/journal_stream.h"
#include "linux/linux_clock.h"
#include "linux/linux_console.h"
#include "linux/linux_files.h"
#include "linux/linux_line.h"
#include "linux/node_lock.h"
#include "linux/system_log.h"
#include "linux/waits.h"
#include "run/exit.h"
#include "screen/console.h"
#include "terminal/terminal_frame.h"

namespace {

// What the door changes for itself and puts back for the command a caller
// is handed on to: exec would pass it on.
struct Found {
  sigset_t mask{};
  rlimit core{};
  int stderrCopy = -1;  // stderr as given, when the door put its own in place
};

// The password and the caller's tries are in memory for the run: no core
// file is written, and no other process of the same user may read it.
// With a command to hand on to, only the soft limit is lowered, so that
// the command gets the limits the door was given (no process can raise a
// hard limit again); the dumpable flag keeps the core file away all the
// same, and exec sets it back.
void KeepMemoryPrivate(const Found& found, bool handOn) {
  const rlimit none{0, handOn ? found.core.rlim_max : 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// With the caller on stdio, stderr may be the caller too (inetd hands the
// socket over as 0, 1 and 2): the door's notes must not reach the caller.
// The stderr given is kept for a command to hand on to.
void KeepStderrOffTheLine(Found& found, bool handOn) {
  if (!SameFile(STDERR_FILENO, STDIN_FILENO) && !SameFile(STDERR_FILENO, STDOUT_FILENO)) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    if (handOn) found.stderrCopy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

// The operator's terminal: --console=TTY, else stdin/stdout unless the
// caller is there; -1 for none (headless).
int OpenConsoleTty(const door::DoorOptions& options) {
  if (!options.console) return -1;
  // Opened without blocking (a serial tty without CLOCAL would wait for a
  // carrier in open), then put back to blocking as the device expects.
  const int fd = open(options.console->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    std::fputs(door::OperatorNoteLine(*options.console + ": " + why + "; no local screen",
                                      door::NoteWarning)
                   .c_str(),
               stderr);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A terminal too small for the door's screen is told of on stderr at the
// start (by the console) and again once the terminal is restored at the
// end, where the door's screen no longer draws over it.
std::string SmallTerminalNote(int fd) {
  winsize size{};
  if (fd < 0 || isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
      size.ws_row == 0)
    return "";
  const std::string note = terminal::SmallTerminalNote(size.ws_col, size.ws_row);
  return note.empty() ? "" : door::OperatorNoteLine(note, door::NoteNotice);
}

// A command's name for a message: control bytes escaped, so that it
// cannot end the line.
std::string ArgText(const std::string& arg) {
  std::string out;
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
  }
  return out;
}

// The caller's address of a TCP line, for COMMAND as tcpserver gives it.
// What tcpserver sets besides (host names, the ident answer) is kept only
// when what the door was given describes the same connection.
void PutCallerAddressInEnvironment(const line::CallerAddress& address) {
  const line::Variables variables = line::UcspiTcpVariables(address);
  if (variables.empty()) return;  // no TCP line: the environment as given
  bool same = true;
  for (const auto& [name, value] : variables) {
    const char* given = std::getenv(name.c_str());
    same = same && given != nullptr && value == given;
  }
  if (!same)
    for (const std::string_view name : line::UcspiTcpOtherNames)
      unsetenv(std::string(name).c_str());
  for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
}

// The caller let in is handed on: COMMAND replaces the door on the same
// line. A tty the door opened becomes its stdin, stdout and stderr; any
// other line is where it was given. The signal handlers and mask, the core
// limit and stderr are put back as found. Returns only when COMMAND cannot
// be run: 127 when it is not found, 126 when it cannot be executed (as
// env(1) does), 255 when a signal came to stop the door first.
int HandOn(const std::vector<std::string>& command, int tty, Found& found) {
  const int doorStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);  // for a failure
  if (tty >= 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      dup2(tty, fd);
      fcntl(fd, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    }
    if (tty > 2) close(tty);
  } else if (found.stderrCopy >= 0) {
    dup2(found.stderrCopy, STDERR_FILENO);
  }
  if (found.stderrCopy >= 0) close(found.stderrCopy);
  timing::RemoveSignalHandlers();
  sigprocmask(SIG_SETMASK, &found.mask, nullptr);
  setrlimit(RLIMIT_CORE, &found.core);
  PutCallerAddressInEnvironment(door::CallInfo.Address);
  int error = EINTR;
  if (!run::BreakPending()) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    error = errno;
  }
  const std::string reason = error == EINTR ? "stopped by a signal first" : std::strerror(error);
  door::LogHandOnFailure(ArgText(command.front()), reason);
  door::NoteForOperator("cannot run " + ArgText(command.front()) + ": " + reason);
  const std::string notes = door::TakeOperatorNotes();
  if (doorStderr >= 0) {
    // A stderr that takes nothing more has no one to tell; the log has it.
    timing::WriteWhole(doorStderr, notes);
    close(doorStderr);
  }
  if (error == EINTR) return run::ExitTimeLimit;
  return error == ENOENT ? 127 : 126;
}

// What a caller let in is told when the BBS behind the door cannot be
// reached.
constexpr std::string_view UnreachableNote =
    "\r\nThe BBS cannot be reached just now. Please call again later.\r\n";

// The notes held, and this one after them.
void TellOperator(const std::string& message = "", int priority = door::NoteError) {
  if (!message.empty()) door::NoteForOperator(message, priority);
  timing::WriteWhole(STDERR_FILENO, door::TakeOperatorNotes());
}

// The caller let in is put through to the BBS at --forward's HOST:PORT,
// the caller's address first when --send-proxy asks for it, and the bytes
// are relayed until either side ends; the door's minutes no longer count.
// 0 when the call has ended, 1 when the BBS cannot be reached (the caller
// is told, the log and stderr have the reason), 255 for a signal.
int ForwardCall(const door::DoorOptions& options, int caller) {
  const std::string target = options.forward->Text();
  if (caller < 0) {
    TellOperator("local mode: no caller to put through to " + target, door::NoteNotice);
    return run::ExitNormal;
  }
  std::string failure;
  const int bbs = line::ConnectToBbs(options.forward->host, options.forward->port,
                                     line::ConnectLimitUs, failure);
  if (bbs < 0) {
    if (run::BreakPending()) {
      door::LogForwardEnd(target, door::ForwardEndedBy::Break, 0, 0, 0);
      TellOperator();
      return run::ExitTimeLimit;
    }
    line::TellCaller(caller, UnreachableNote);
    door::LogForwardFailure(target, failure);
    TellOperator("cannot reach " + ArgText(target) + ": " + failure);
    return run::ExitError;
  }
  std::string header;
  if (options.sendProxy) {
    header = line::ProxyHeader(*options.sendProxy, door::CallInfo.Address);
    door::LogForwardStart(target, *options.sendProxy == line::ProxyVersion::V1 ? "PROXY v1 header"
                                                                               : "PROXY v2 header");
  } else {
    door::LogForwardStart(target, "");
  }
  TellOperator();
  const std::uint64_t startUs = timing::MonotonicMicros();
  const line::RelayEnd end = line::Relay(caller, bbs, header);
  close(bbs);
  const door::ForwardEndedBy by = end.by == line::RelayEnd::By::Caller
                                      ? door::ForwardEndedBy::Caller
                                  : end.by == line::RelayEnd::By::Bbs ? door::ForwardEndedBy::Bbs
                                                                      : door::ForwardEndedBy::Break;
  door::LogForwardEnd(target, by, end.toBbs, end.toCaller, timing::MonotonicMicros() - startUs);
  TellOperator();
  return by == door::ForwardEndedBy::Break ? run::ExitTimeLimit : run::ExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  Found found;
  sigprocmask(SIG_SETMASK, nullptr, &found.mask);
  getrlimit(RLIMIT_CORE, &found.core);
  // Every file the door reads goes through the Linux file system.
  text::InstallFileSystem(&text::TheLinuxFileSystem());
  const std::vector<std::string> args(argv + 1, argv + argc);
  const door::DoorOptions options = door::ParseOptions(args);
  const bool handOn = !options.command.empty();
  KeepMemoryPrivate(found, handOn);
  // Under systemd stderr may be the journal: notes go there as they come,
  // on a descriptor of their own (a command handed on gets stderr back).
  if (door::StreamIsJournal(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {
    const int journal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (journal >= 0)
      door::WriteNotesToJournal(
          [journal](std::string_view line) { timing::WriteWhole(journal, line); });
  }
  // A wrong command line is answered at once, before any screen: the
  // error screen is for what the door finds once it has a line.
  if (!options.error.empty()) {
    std::fputs((door::OperatorNoteLine(options.error) + door::UsageHint()).c_str(), stderr);
    return run::ExitError;
  }
  if (options.help || options.version) {
    std::fputs(options.help ? door::UsageText().c_str() : door::VersionText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.hashPassword) {
    screen::LinuxPromptDevice prompt(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    return door::RunHashPassword(prompt);
  }
  if (options.check) {
    std::string report;
    const int code = door::RunConfigCheck(options, report);
    std::fputs(report.c_str(), stdout);
    return std::fflush(stdout) == 0 ? code : 1;
  }
  // -C DIR first: the drop file, WARDEX.CFG and the screens are read in it.
  door::DirectoryEntered = door::EnterDirectory(options);
  if (options.dropFile && door::DirectoryEntered->empty()) {
    std::string error;  // told on the error screen once the console is up
    door::DropFileRead =
        door::ReadDropFile(*options.dropFile, error, !door::LineOptionGiven(options));
  }
  const bool lineOnStdio =
      door::LineOnStdio(options, door::DropFileRead ? &*door::DropFileRead : nullptr);
  if (lineOnStdio) KeepStderrOffTheLine(found, handOn);
  const int consoleTty = OpenConsoleTty(options);
  const int consoleIn = consoleTty >= 0 ? consoleTty : lineOnStdio ? -1 : STDIN_FILENO;
  const int consoleOut = consoleTty >= 0 ? consoleTty : lineOnStdio ? -1 : STDOUT_FILENO;

  timing::LinuxClock clock;
  line::LinuxLine line;  // absent until the command line opens the caller's line
  door::CallLogSink = door::LogSinkFor(std::getenv("WARDEX_LOG"));
  door::SystemLog systemLog;  // the time zone read now, the socket at the first line
  door::InstallSystemLogWriter([&systemLog](int severity, std::string_view text) {
    return systemLog.Write(severity, text);
  });
  // A door started for each connection takes its node by a lock in the
  // runtime directory, held until the process ends.
  door::NodeLocks nodeLocks(door::NodeLocks::RuntimeDirectory());
  door::InstallNodeLocker([&nodeLocks](int node) {
    std::string fault;
    switch (nodeLocks.Take(node, fault)) {
      case door::NodeLocks::Outcome::Taken:
        return door::NodeLockResult{door::NodeLockResult::Outcome::Taken, ""};
      case door::NodeLocks::Outcome::Busy:
        return door::NodeLockResult{door::NodeLockResult::Outcome::Busy, ""};
      case door::NodeLocks::Outcome::Fault: break;
    }
    return door::NodeLockResult{door::NodeLockResult::Outcome::Fault, fault};
  });
  screen::LinuxConsoleDevice console(consoleIn, consoleOut, STDERR_FILENO);
  door::ConsoleHasKeyboard = console.KeyFd() >= 0;
  line::InstallLineOpener([&line](std::uint8_t port, const line::LineChoice& choice) {
    return line.Open(port, choice);
  });
  clock.SetWatchedFds([&console] { return console.KeyFd(); },
                      [&line] {
                        // In local mode the door does not read the line.
                        return line::LocalMode ? -1 : line.Fd();
                      });
  // The carrier of a line whose loss is a poll event (a pty, a socket) needs
  // no reading between the waits' deadlines; a UART's DCD does.
  clock.SetCarrierPolled(
      [&line] { return !line::LocalMode && !line.CarrierPollable(line::CommPort); });
  clock.SetKeySettleMs(screen::LinuxConsoleDevice::LoneEscapeMs);
  // A flood from the caller is left unread for a spell, and not watched.
  clock.SetLineHeld([&line] { return line.InputHeldUntilUs(); });
  timing::InstallClock(&clock);
  screen::InstallConsoleDevice(&console);
  timing::InstallSignalHandlers();
  // The screen as the door finds it on a PC after boot: blank, light grey on
  // black (the start of the door takes its colour from the cell under the
  // cursor).
  screen::ResetConsoleState();

  int code = run::ExitTimeLimit;
  std::string failure;
  try {
    code = door::RunDoor(options);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unexpected failure";
  }
  // Only a caller let in is handed on or put through.
  const bool letIn = code == run::ExitNormal && failure.empty();
  const bool handingOn = handOn && letIn;
  const bool forwarding = options.forward && letIn;
  const int lineFd = line.Fd();
  const int handedTty = handingOn || forwarding ? line.Release() : -1;
  line.Restore();
  console.Restore();
  const std::string endSizeNote = SmallTerminalNote(consoleOut);
  line::InstallLineOpener(nullptr);
  if (consoleTty >= 0) close(consoleTty);
  if (!failure.empty()) door::NoteForOperator(failure);
  const std::string notes = door::TakeOperatorNotes();
  std::fputs(notes.c_str(), stderr);
  std::fputs(endSizeNote.c_str(), stderr);
  std::fflush(nullptr);
  // The log stays for the hand-on's failure and the forwarder's lines.
  if (handingOn) {
    code = HandOn(options.command, handedTty, found);
  } else if (forwarding) {
    // The caller's line as the door was given it, or a tty it opened itself.
    const int caller = line::LocalMode ? -1 : handedTty >= 0 ? handedTty : lineFd;
    code = ForwardCall(options, caller);
    if (handedTty >= 0) close(handedTty);
  }
  door::InstallSystemLogWriter(nullptr);
  return code;
}
