#include "door/options.h"

#include <getopt.h>

#include <climits>
#include <cstring>

#include "door/drop_file.h"

#ifndef WARDEX_VERSION
#define WARDEX_VERSION "unknown"
#endif

namespace door {

namespace {

enum Code {
  OptDevice = 256,
  OptStdio,
  OptFd,
  OptDropFile,
  OptConsole,
  OptTelnet,
  OptCharset,
  OptHelp,
  OptVersion,
  OptDirectory,
  OptCheck,
  OptForward,
  OptSendProxy,
  // The password kept as a hash.
  OptPasswordHash,
  OptHashPassword,
};

const option LongOptions[] = {
    {"device", required_argument, nullptr, OptDevice},
    {"stdio", no_argument, nullptr, OptStdio},
    {"fd", required_argument, nullptr, OptFd},
    {"dropfile", required_argument, nullptr, OptDropFile},
    {"console", required_argument, nullptr, OptConsole},
    {"telnet", no_argument, nullptr, OptTelnet},
    {"charset", required_argument, nullptr, OptCharset},
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {"directory", required_argument, nullptr, OptDirectory},
    {"check", no_argument, nullptr, OptCheck},
    {"forward", required_argument, nullptr, OptForward},
    {"send-proxy", required_argument, nullptr, OptSendProxy},
    {"password-hash", required_argument, nullptr, OptPasswordHash},
    {"hash-password", no_argument, nullptr, OptHashPassword},
    {nullptr, 0, nullptr, 0},
};

// Decimal digits only, within int.
std::optional<int> Descriptor(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<CharsetChoice> Charset(const std::string& text) {
  if (text == "cp437") return CharsetChoice::Cp437;
  if (text == "utf8") return CharsetChoice::Utf8;
  if (text == "auto") return CharsetChoice::Auto;
  return std::nullopt;
}

// HOST:PORT, the port 1-65535 in decimal; an IPv6 address in brackets, so
// that its colons are not taken for the port's.
std::optional<ForwardTarget> Target(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find_first_of(":[]") != std::string::npos)
    return std::nullopt;
  if (host.empty() || port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return ForwardTarget{host, static_cast<std::uint16_t>(value)};
}

std::optional<line::ProxyVersion> ProxyVersionOf(const std::string& text) {
  if (text == "v1") return line::ProxyVersion::V1;
  if (text == "v2") return line::ProxyVersion::V2;
  return std::nullopt;
}

std::string OptionName(const std::string& arg) {
  return arg.substr(0, arg.find('='));
}

// What getopt found wrong with the argument it stopped at.
std::string OptionError(const std::string& arg, bool missingValue) {
  const std::string name = OptionName(arg);
  if (missingValue) return "option " + name + " needs a value";
  for (const option* o = LongOptions; o->name; ++o)
    if (name == std::string("--") + o->name) return "option " + name + " takes no value";
  return "unknown option " + name;
}

// The arguments before "--", the short options in their long forms, and
// the command after it.
struct Split {
  std::vector<std::string> args;
  std::vector<std::string> command;
  bool commandMark = false;  // "--" was given
  std::string error;
};

Split SplitArguments(const std::vector<std::string>& given) {
  Split s;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& a = given[i];
    if (a == "--") {
      s.commandMark = true;
      s.command.assign(given.begin() + static_cast<std::ptrdiff_t>(i) + 1, given.end());
      break;
    }
    if (a == "-h") {
      s.args.push_back("--help");
    } else if (a == "-V") {
      s.args.push_back("--version");
    } else if (a == "-C") {  // as make and tar take it: the next argument, or -CDIR
      if (i + 1 == given.size()) {
        s.error = "option -C needs a value";
        return s;
      }
      s.args.push_back("--directory=" + given[++i]);
    } else if (a.rfind("-C", 0) == 0 && a.rfind("--", 0) != 0) {
      s.args.push_back("--directory=" + a.substr(2));
    } else {
      s.args.push_back(a);
    }
  }
  return s;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {
    // Arguments that are no "--" option are hidden from getopt behind a
    // leading blank (a word separator of the plain command line), so that
    // "-1" stays a word; in "-" mode getopt hands them back in order.
    for (const std::string& a : args_) marked_.push_back(a.rfind("--", 0) == 0 ? a : " " + a);
    argv_.push_back(const_cast<char*>("wardex"));
    for (std::string& a : marked_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }

  DoorOptions Run() {
    DoorOptions o;
    optind = 0;  // a fresh scan, whatever scanned before
    opterr = 0;
    const int argc = static_cast<int>(argv_.size()) - 1;
    for (int c; (c = getopt_long(argc, argv_.data(), "-:", LongOptions, nullptr)) != -1;) {
      if (c == '?' || c == ':') {
        o.error = OptionError(args_[static_cast<std::size_t>(optind - 2)], c == ':');
        return o;
      }
      Take(c, o);
      if (!o.error.empty()) return o;
    }
    for (int i = optind; i < argc; ++i) o.operands.push_back(Unmarked(argv_[i]));
    if (lineOptions_ > 1) o.error = "only one of --device, --stdio and --fd may be given";
    return o;
  }

 private:
  void Take(int c, DoorOptions& o) {
    const std::string value = optarg ? Unmarked(optarg) : std::string();
    switch (c) {
      case 1: o.operands.push_back(value); break;
      case OptDevice:
        o.device = value;
        ++lineOptions_;
        break;
      case OptStdio:
        o.stdio = true;
        ++lineOptions_;
        break;
      case OptFd:
        o.fd = Descriptor(value);
        if (!o.fd) o.error = "--fd needs a descriptor number, not '" + value + "'";
        ++lineOptions_;
        break;
      case OptDropFile: o.dropFile = value; break;
      case OptConsole: o.console = value; break;
      case OptTelnet: o.telnet = true; break;
      case OptCharset:
        if (const std::optional<CharsetChoice> set = Charset(value))
          o.charset = *set;
        else
          o.error = "--charset takes cp437, utf8 or auto, not '" + value + "'";
        break;
      case OptHelp: o.help = true; break;
      case OptVersion: o.version = true; break;
      case OptDirectory:
        o.directory = value;
        if (value.empty()) o.error = "option -C (--directory) needs a directory, not ''";
        break;
      case OptCheck: o.check = true; break;
      case OptForward:
        o.forward = Target(value);
        if (!o.forward)
          o.error = "--forward needs HOST:PORT (an IPv6 address in brackets), not '" + value + "'";
        break;
      case OptSendProxy:
        o.sendProxy = ProxyVersionOf(value);
        if (!o.sendProxy) o.error = "--send-proxy takes v1 or v2, not '" + value + "'";
        break;
      case OptPasswordHash: o.passwordHash = value; break;
      case OptHashPassword: o.hashPassword = true; break;
      default: break;
    }
  }

  // The argument as given, for one that getopt saw behind its blank.
  std::string Unmarked(const char* arg) const {
    for (std::size_t i = 0; i < marked_.size(); ++i)
      if (arg == marked_[i].data()) return args_[i];
    return arg;  // a value after "=" inside an option
  }

  const std::vector<std::string>& args_;
  std::vector<std::string> marked_;
  std::vector<char*> argv_;
  int lineOptions_ = 0;
};

}  // namespace

DoorOptions ParseOptions(const std::vector<std::string>& args) {
  Split split = SplitArguments(args);
  DoorOptions o = Parser(split.args).Run();
  o.command = std::move(split.command);
  if (o.error.empty()) o.error = split.error;
  if (o.error.empty() && split.commandMark && o.command.empty()) o.error = "no command after --";
  if (o.error.empty() && o.forward && !o.command.empty())
    o.error = "--forward and a command after -- cannot both be given";
  if (o.error.empty() && o.sendProxy && !o.forward) o.error = "--send-proxy needs --forward";
  return o;
}

std::string ForwardTarget::Text() const {
  const std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return name + ":" + std::to_string(port);
}

bool PortOptional(const DoorOptions& options) {
  return options.stdio || options.fd || options.dropFile || options.check;
}

bool LineOptionGiven(const DoorOptions& options) {
  return options.device || options.stdio || options.fd;
}

bool LineOnStdio(const DoorOptions& options, const DropFile* drop) {
  if (options.stdio) return true;
  if (options.fd) return *options.fd <= 2;
  if (options.device) return false;
  if (options.dropFile)
    return drop && drop->comPort == 0 && drop->commType != DropFile::Local && drop->handle <= 2;
  return false;
}

std::string UsageText() {
  return "Usage: wardex [OPTION]... [PORT] [-- COMMAND [ARG]...]\n"
         "A password gate (door) for bulletin-board systems. The BBS starts it while a\n"
         "caller is on line; the exit code tells how the call ended (0 let in, 1 set-up\n"
         "error, 2 turned away, 250 inactivity, 255 time limit, carrier loss or signal).\n"
         "WARDEX.CFG in the current directory configures it.\n"
         "\n"
         "  PORT             the COM port of the call, 1-4: COMn is /dev/ttyS(n-1)\n"
         "  --device=PATH    the line for PORT is the tty or pty PATH\n"
         "  --stdio          the caller is on stdin/stdout (a tty or a socket); the\n"
         "                   operator's view is then headless or on --console\n"
         "  --fd=N           the caller is the inherited descriptor N (socket or tty)\n"
         "  --dropfile=PATH  the caller's minutes left, the node and the user from a\n"
         "                   DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (told by its name);\n"
         "                   without a line option, the line too\n"
         "  --console=TTY    the operator's terminal is TTY instead of stdin/stdout\n"
         "  --telnet         the line speaks telnet; the door negotiates character mode\n"
         "                   and its own echo\n"
         "  --charset=SET    what the caller's terminal takes: cp437 (the default),\n"
         "                   utf8, or auto (the terminal is asked at the start)\n"
         "  -C, --directory=DIR  change to DIR before reading any file\n"
         "  --check          check WARDEX.CFG, its screens and the drop file, report on\n"
         "                   stdout and exit (0 ok, 1 a fault); no call is served\n"
         "  --password-hash=FILE\n"
         "                   check tries against the crypt(3) hash in FILE, not\n"
         "                   line 1 of WARDEX.CFG\n"
         "  --hash-password  read a password (twice on a terminal, without echo, or a\n"
         "                   line of stdin), print its hash line for FILE and exit\n"
         "  --forward=HOST:PORT\n"
         "                   after a right password, put the caller through to the\n"
         "                   BBS at HOST:PORT (IPv6 in brackets) until either ends\n"
         "  --send-proxy=VER with --forward, tell the BBS the caller's address first in\n"
         "                   a PROXY protocol header: v1 (text) or v2 (binary)\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "\n"
         "With --stdio, --fd or --dropfile, PORT may be left out; a line option and\n"
         "--dropfile may be given together, two line options may not.\n"
         "\n"
         "After a right password the door puts the line and the terminal back and runs\n"
         "COMMAND (no shell; looked up in PATH) in its own place on the caller's line:\n"
         "a stdio or socket line stays where it is (--fd N keeps its number), a tty the\n"
         "door opened becomes its stdin, stdout and stderr. It inherits the door's\n"
         "environment and current directory, and on a TCP line the caller's address\n"
         "as tcpserver gives it (TCPREMOTEIP, TCPREMOTEPORT, TCPLOCALIP, TCPLOCALPORT);\n"
         "a telnet client is left in character mode, expecting the far end to echo, so\n"
         "COMMAND must echo what it reads. Its exit code is the door's; 127 when it is\n"
         "not found, 126 when it cannot run. No other outcome runs it. With --forward\n"
         "the door relays the call itself, its minutes no longer counting, and ends\n"
         "with 0 when either side hangs up, 1 when the BBS cannot be reached.\n";
}

std::string VersionText() {
  return "wardex " WARDEX_VERSION
         "\n"
         "Copyright (C) 2026 The WARDEX developers.\n"
         "License: MIT <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace door
