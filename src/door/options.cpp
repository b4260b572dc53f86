#include "door/options.h"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file.h"
#include "door/node_claim.h"

#ifndef WARDEX_VERSION
#define WARDEX_VERSION "unknown"
#endif

namespace door {

namespace {

// What an option's handling is given: its value, the options so far, and
// how many line options have been seen.
struct Taking {
  const std::string& value;
  DoorOptions& o;
  int& lineOptions;
};

// One option: its long name, its one-letter form (0: none), the name of its
// value (nullptr: it takes none), its --help text (one paragraph, wrapped
// when printed; nullptr: one the usage's own paragraphs describe), and what
// it sets. Adding an option is adding a row; --help, the manual page and
// docs/lines.md are checked against this table.
struct OptionRow {
  const char* name;
  char letter;
  const char* value;
  const char* help;
  void (*take)(Taking& t);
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

const OptionRow Options[] = {
    {"device", 0, "PATH", "the line for PORT is the tty or pty PATH",
     [](Taking& t) {
       t.o.device = t.value;
       ++t.lineOptions;
     }},
    {"stdio", 0, nullptr,
     "the caller is on stdin/stdout (a tty or a socket); the operator's view is then headless "
     "or on --console",
     [](Taking& t) {
       t.o.stdio = true;
       ++t.lineOptions;
     }},
    {"fd", 0, "N", "the caller is the inherited descriptor N (socket or tty)",
     [](Taking& t) {
       t.o.fd = Descriptor(t.value);
       if (!t.o.fd) t.o.error = "--fd needs a descriptor number, not '" + t.value + "'";
       ++t.lineOptions;
     }},
    {"dropfile", 0, "PATH",
     "the caller's minutes left, the node and the user from a DOOR32.SYS, DOOR.SYS or "
     "DORINFOn.DEF (told by its name); without a line option, the line too",
     [](Taking& t) { t.o.dropFile = t.value; }},
    {"console", 0, "TTY", "the operator's terminal is TTY instead of stdin/stdout",
     [](Taking& t) { t.o.console = t.value; }},
    {"telnet", 0, nullptr,
     "the line speaks telnet; the door negotiates character mode and its own echo",
     [](Taking& t) { t.o.telnet = true; }},
    {"charset", 0, "SET",
     "what the caller's terminal takes: cp437 (the default), utf8, or auto (the terminal is "
     "asked at the start)",
     [](Taking& t) {
       if (const std::optional<CharsetChoice> set = Charset(t.value))
         t.o.charset = *set;
       else
         t.o.error = "--charset takes cp437, utf8 or auto, not '" + t.value + "'";
     }},
    {"directory", 'C', "DIR", "change to DIR before reading any file",
     [](Taking& t) {
       t.o.directory = t.value;
       if (t.value.empty()) t.o.error = "option -C (--directory) needs a directory, not ''";
     }},
    {"check", 0, nullptr,
     "check WARDEX.CFG, its screens and the drop file, report on stdout and exit (0 ok, 1 a "
     "fault); no call is served",
     [](Taking& t) { t.o.check = true; }},
    {"password-hash", 0, "FILE",
     "check tries against the crypt(3) hash in FILE, not line 1 of WARDEX.CFG",
     [](Taking& t) { t.o.passwordHash = t.value; }},
    {"hash-password", 0, nullptr,
     "read a password (twice on a terminal, without echo, or a line of stdin), print its hash "
     "line for FILE and exit",
     [](Taking& t) { t.o.hashPassword = true; }},
    {"forward", 0, "HOST:PORT",
     "after a right password, put the caller through to the BBS at HOST:PORT (an IPv6 address "
     "in brackets) until either side ends, instead of a COMMAND",
     [](Taking& t) {
       t.o.forward = Target(t.value);
       if (!t.o.forward)
         t.o.error =
             "--forward needs HOST:PORT (an IPv6 address in brackets), not '" + t.value + "'";
     }},
    {"send-proxy", 0, "VER",
     "with --forward, tell the BBS the caller's address first in a PROXY protocol header: v1 "
     "(text) or v2 (binary)",
     [](Taking& t) {
       t.o.sendProxy = ProxyVersionOf(t.value);
       if (!t.o.sendProxy) t.o.error = "--send-proxy takes v1 or v2, not '" + t.value + "'";
     }},
    {"proxy-from", 0, "NETWORKS",
     "a call on a socket from these balancers (addresses or address/bits, comma separated) "
     "begins with a PROXY protocol header, v1 or v2, that names the caller",
     [](Taking& t) {
       std::string fault;
       if (const auto networks = line::ParseNetworks(t.value, fault))
         t.o.proxyFrom.insert(t.o.proxyFrom.end(), networks->begin(), networks->end());
       else
         t.o.error = "--proxy-from takes addresses or address/bits, comma separated: " + fault;
     }},
    {"nodes", 0, "N",
     "a door started for each connection (a socket unit, inetd) takes the lowest free node "
     "from 1 to N, locked in $RUNTIME_DIRECTORY; a drop file's node wins",
     [](Taking& t) {
       const std::optional<int> n = Descriptor(t.value);
       if (n && *n >= 1 && *n <= NodesMax)
         t.o.nodes = *n;
       else
         t.o.error = "--nodes takes a number from 1 to " + std::to_string(NodesMax) + ", not '" +
                     t.value + "'";
     }},
    {"help", 'h', nullptr, "show this help and exit", [](Taking& t) { t.o.help = true; }},
    {"version", 'V', nullptr, "show the version and exit", [](Taking& t) { t.o.version = true; }},
};

// The row of a "--" argument's name: the one of exactly that name, else
// the one it is the start of (as getopt_long takes "--dev" for
// "--device"); nullptr with the error when none or several are.
const OptionRow* FindRow(const std::string& name, std::string& error) {
  std::vector<const OptionRow*> starts;
  for (const OptionRow& row : Options) {
    if (name == row.name) return &row;
    if (!name.empty() && std::string_view(row.name).starts_with(name)) starts.push_back(&row);
  }
  if (starts.size() == 1) return starts.front();
  if (starts.empty()) {
    error = "unknown option --" + name;
  } else {
    error = "option --" + name + " is ambiguous (";
    for (const OptionRow* row : starts)
      error += std::string(row == starts.front() ? "" : ", ") + "--" + row->name;
    error += ")";
  }
  return nullptr;
}

const OptionRow* RowOfLetter(char letter) {
  for (const OptionRow& row : Options)
    if (row.letter != 0 && row.letter == letter) return &row;
  return nullptr;
}

// Reads the options from args up to "--". An argument that begins with
// "--" is a long option, "--NAME=VALUE" or "--NAME VALUE" where it takes a
// value (the next argument, whatever it is); "-L" is one with a letter, its
// value the rest of the argument or the next one (as make and tar take
// -C). Every other argument is a word of the plain command line.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  DoorOptions Run() {
    DoorOptions o;
    int lineOptions = 0;
    for (next_ = 0; next_ < args_.size() && o.error.empty();) {
      const std::string& a = args_[next_++];
      if (a == "--") {
        o.command.assign(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
        if (o.command.empty()) o.error = "no command after --";
        break;
      }
      if (a.starts_with("--"))
        TakeLong(a.substr(2), o, lineOptions);
      else if (a.size() >= 2 && a[0] == '-' && RowOfLetter(a[1]) != nullptr)
        TakeLetter(a, o, lineOptions);
      else
        o.operands.push_back(a);
    }
    if (o.error.empty() && lineOptions > 1)
      o.error = "only one of --device, --stdio and --fd may be given";
    if (o.error.empty() && o.forward && !o.command.empty())
      o.error = "--forward and a command after -- cannot both be given";
    if (o.error.empty() && o.sendProxy && !o.forward) o.error = "--send-proxy needs --forward";
    return o;
  }

 private:
  void TakeLong(const std::string& arg, DoorOptions& o, int& lineOptions) {
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionRow* row = FindRow(name, o.error);
    if (row == nullptr) return;
    std::string value;
    if (equals != std::string::npos) {
      if (row->value == nullptr) {
        o.error = "option --" + name + " takes no value";
        return;
      }
      value = arg.substr(equals + 1);
    } else if (row->value != nullptr) {
      if (next_ == args_.size() || args_[next_] == "--") {
        o.error = "option --" + name + " needs a value";
        return;
      }
      value = args_[next_++];
    }
    Taking t{value, o, lineOptions};
    row->take(t);
  }

  void TakeLetter(const std::string& arg, DoorOptions& o, int& lineOptions) {
    const OptionRow* row = RowOfLetter(arg[1]);
    std::string value;
    if (row->value != nullptr) {
      if (arg.size() > 2) {
        value = arg.substr(2);
      } else if (next_ == args_.size() || args_[next_] == "--") {
        o.error = std::string("option -") + arg[1] + " needs a value";
        return;
      } else {
        value = args_[next_++];
      }
    } else if (arg.size() > 2) {
      o.operands.push_back(arg);  // "-hx" is a word, as "-1" is
      return;
    }
    Taking t{value, o, lineOptions};
    row->take(t);
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
};

// A paragraph wrapped at blanks into lines of at most width columns, the
// first going on from column, each later one indented to it.
std::string Wrapped(std::string_view text, std::size_t column, std::size_t width) {
  std::string out;
  std::size_t at = column;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (at > column && at + 1 + word.size() > width) {
      out += "\n" + std::string(column, ' ');
      at = column;
    } else if (at > column) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
  }
  return out + "\n";
}

}  // namespace

DoorOptions ParseOptions(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::string ForwardTarget::Text() const {
  const std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return name + ":" + std::to_string(port);
}

std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const OptionRow& row : Options) {
    names.push_back(std::string("--") + row.name);
    if (row.letter != 0) names.push_back(std::string("-") + row.letter);
  }
  return names;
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
  constexpr std::size_t HelpColumn = 19;
  constexpr std::size_t Width = 79;
  std::string text =
      "Usage: wardex [OPTION]... [PORT] [-- COMMAND [ARG]...]\n"
      "A password gate (door) for bulletin-board systems. The BBS starts it while a\n"
      "caller is on line; the exit code tells how the call ended (0 let in, 1 set-up\n"
      "error, 2 turned away, 250 inactivity, 255 time limit, carrier loss or signal).\n"
      "WARDEX.CFG in the current directory configures it.\n"
      "\n";
  const auto item = [&](const std::string& left, std::string_view help) {
    text += "  " + left;
    if (2 + left.size() + 2 <= HelpColumn) {
      text += std::string(HelpColumn - 2 - left.size(), ' ');
    } else {
      text += "\n" + std::string(HelpColumn, ' ');
    }
    text += Wrapped(help, HelpColumn, Width);
  };
  item("PORT", "the COM port of the call, 1-4: COMn is /dev/ttyS(n-1)");
  for (const OptionRow& row : Options) {
    std::string left = row.letter != 0 ? std::string("-") + row.letter + ", --" : "--";
    left += row.name;
    if (row.value != nullptr) left += std::string("=") + row.value;
    item(left, row.help);
  }
  return text +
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

std::string UsageHint() {
  return "Try 'wardex --help' for more information.\n";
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
