// The caller let in is handed on: after the right password the built door
// runs the command after "--" in its own place on the caller's line, on a
// socket, an inherited descriptor and a tty the door opened, with the
// descriptors, signals and limits the door was given. No other outcome
// runs it; a command that cannot run ends 127 or 126. And the front gate
// of contrib/: a stock telnet client, the door before a telnet service on
// loopback as wardex-gate@.service runs it, socat joining the two.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{4000};

// What the command reports of itself on its stdout, then a line it reads
// from its stdin: the descriptors it has, its signal mask and ignored
// signals, its core limit, and whether stdin is a terminal in canonical
// mode (the line's settings as found). It leaves a file behind to tell that
// it ran, and ends with 7.
const char* const kCommandScript =
    ": > handed-on; printf 'HANDED-ON\\n'; read -r x; echo \"GOT:$x\";"
    " printf 'fds: '; ls /proc/$$/fd | tr '\\n' ' '; printf '|\\n';"
    " grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr '\\t' ' '; grep 'core' /proc/$$/limits;"
    " if [ -t 0 ]; then stty -a | grep -o -e ' -icanon' -e ' icanon'; fi; exit 7";

struct HandOnCase {
  const char* name;
  LineKind kind;
  std::vector<std::string> args;
  std::string fds;  // what the command lists of its descriptors
  bool tty = false;
  const char* before = "";  // shell words before the script
};

void PrintTo(const HandOnCase& c, std::ostream* os) {
  *os << c.name;
}

enum class Outcome { LetIn, TurnedAway, CarrierLost };

void PrintTo(Outcome o, std::ostream* os) {
  *os << (o == Outcome::LetIn        ? "let in"
          : o == Outcome::TurnedAway ? "turned away"
                                     : "carrier lost");
}

Options OptionsFor(const HandOnCase& c) {
  Options o{.args = c.args, .lineKind = c.kind};
  if (c.kind != LineKind::ComPty) {
    o.linePort = 0;
    o.isolateDev = false;
  }
  o.headless = c.kind == LineKind::StdioSocket;
  o.env["WARDEX_LOG"] = "stderr";
  for (const std::string& a : {std::string("--"), std::string("sh"), std::string("-c"),
                               std::string(c.before) + kCommandScript})
    o.args.push_back(a);
  return o;
}

// The signals the door was given as ignored, read from the running door:
// what it ignores less SIGPIPE, which it ignores for itself (the harness
// starts it with the default there).
std::string DoorsIgnoredSignals(pid_t door) {
  std::ifstream status("/proc/" + std::to_string(door) + "/status");
  unsigned long long mask = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0) mask = std::stoull(line.substr(7), nullptr, 16);
  mask &= ~(1ull << (SIGPIPE - 1));
  char text[32];
  std::snprintf(text, sizeof text, "SigIgn: %016llx", mask);
  return text;
}

std::string CoreLimitLine() {
  std::ifstream limits("/proc/self/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.find("core") != std::string::npos) return line;
  return "";
}

using Param = std::tuple<HandOnCase, Outcome>;
class HandOn : public ::testing::TestWithParam<Param> {};

TEST_P(HandOn, OnlyACallerLetInIsHandedOnWithWhatTheDoorWasGiven) {
  const auto& [c, outcome] = GetParam();
  if (c.kind == LineKind::ComPty) WARDEX_REQUIRE_ISOLATION();
  DoorRun run(OptionsFor(c));
  ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
  const std::string ignored = DoorsIgnoredSignals(run.Pid());
  switch (outcome) {
    case Outcome::LetIn: {
      run.TypeCaller("sesame\r");
      ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
      run.TypeCaller("x");
      ASSERT_TRUE(run.WaitCaller("HANDED-ON", Millis(3000))) << run.Stderr();
      run.TypeCaller("hello\r\n");
      EXPECT_EQ(run.WaitExit(Millis(3000)), 7) << "the command's exit code is the door's";
      const std::string shown = run.Caller().bytes;
      const std::string said = shown.substr(shown.find("HANDED-ON"));
      EXPECT_NE(said.find("GOT:hello"), std::string::npos) << said;
      EXPECT_NE(said.find("fds: " + c.fds + "|"), std::string::npos) << said;
      EXPECT_NE(said.find("SigBlk: 0000000000000000"), std::string::npos) << said;
      EXPECT_NE(said.find(ignored), std::string::npos) << ignored << " in\n" << said;
      EXPECT_NE(said.find(CoreLimitLine()), std::string::npos) << said;
      // A tty the door opened is its stdin, blocking, its settings as found.
      EXPECT_EQ(said.find(" icanon") != std::string::npos, c.tty) << said;
      EXPECT_EQ(said.find("-icanon"), std::string::npos) << said;
      EXPECT_NE(run.Stderr().find("wardex: end: granted"), std::string::npos) << run.Stderr();
      break;
    }
    case Outcome::TurnedAway:
      run.TypeCaller("one\rtwo\rthree\r");
      EXPECT_EQ(run.WaitExit(Millis(20000)), 2);
      break;
    case Outcome::CarrierLost:
      run.TypeCaller("ses");
      run.WaitQuiet(Millis(100), Millis(1000));
      run.CloseCaller();
      EXPECT_EQ(run.WaitExit(Millis(3000)), 255);
      break;
  }
  EXPECT_EQ(fs::exists(run.Dir() / "handed-on"), outcome == Outcome::LetIn);
}

const HandOnCase kCases[] = {
    // The console is the pty on stdin and stdout; the socket stays fd 3,
    // where the command finds the caller.
    {"FdSocket", LineKind::FdSocket, {"--fd=3"}, "0 1 2 3 ", false, "exec <&3 >&3; "},
    {"StdioSocket", LineKind::StdioSocket, {"--stdio"}, "0 1 2 "},
    // COM2, a pty at /dev/ttyS1 the door opens: it becomes 0, 1 and 2.
    {"ComTty", LineKind::ComPty, {"2"}, "0 1 2 ", true},
};

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const HandOnCase& c : kCases)
    for (Outcome o : {Outcome::LetIn, Outcome::TurnedAway, Outcome::CarrierLost})
      params.emplace_back(c, o);
  return params;
}

INSTANTIATE_TEST_SUITE_P(Lines, HandOn, ::testing::ValuesIn(Params()), [](const auto& info) {
  const Outcome o = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + (o == Outcome::LetIn        ? "LetIn"
                                                      : o == Outcome::TurnedAway ? "TurnedAway"
                                                                                 : "CarrierLost");
});

// A command that cannot be run: one stderr line and a log line naming it,
// 127 when it is not there, 126 when it is no program.
TEST(HandOnFailure, NotFound127CannotRun126) {
  struct Case {
    std::string command;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {"wardex-no-such-command", 127, "No such file or directory"},
      {"./WARDEX.CFG", 126, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Options o{.args = {"--fd=3", "--", c.command, "arg"},
              .lineKind = LineKind::FdSocket,
              .linePort = 0,
              .isolateDev = false};
    o.env["WARDEX_LOG"] = "stderr";
    DoorRun run(o);
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    run.TypeCaller("sesame\r");
    ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
    run.TypeCaller("x");
    EXPECT_EQ(run.WaitExit(Millis(3000)), c.code);
    const std::string err = run.Stderr();
    EXPECT_NE(err.find("wardex: cannot run " + c.command + ": " + c.reason + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("wardex: hand-on: cannot run " + c.command + ": " + c.reason +
                       "; line fd 3 (unix socket)"),
              std::string::npos)
        << err;
  }
}

// A stand-in for a telnet BBS on loopback: it greets whoever connects,
// echoes what it reads, and closes after "bye".
class StandInService {
 public:
  StandInService() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("stand-in service: no listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInService() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      const std::string greeting = "STAND-IN BBS: WELCOME\r\n";
      (void)!write(fd, greeting.data(), greeting.size());
      std::string got;
      while (!stop_ && got.find("bye") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 50) != 1) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        (void)!write(fd, buffer, static_cast<std::size_t>(n));
      }
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

bool HaveTelnetAndSocat() {
  return std::system(
             "{ command -v inetutils-telnet || command -v telnet; } >/dev/null 2>&1 && "
             "command -v socat >/dev/null 2>&1") == 0;
}

// The door as wardex-gate@.service runs it: the accepted connection on its
// stdin and stdout, --stdio --telnet -- socat - TCP:127.0.0.1:PORT.
TEST(FrontGate, TheServiceGreetsACallerLetInAndNeverOneTurnedAway) {
  if (!HaveTelnetAndSocat()) GTEST_SKIP() << "needs Debian's inetutils-telnet and socat";
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "the right password" : "three wrong ones");
    StandInService service;
    Options o{.args = {"--stdio", "--telnet", "--", "socat", "-",
                       "TCP:127.0.0.1:" + std::to_string(service.Port())},
              .lineKind = LineKind::TelnetClient,
              .linePort = 0,
              .isolateDev = false,
              .headless = true};
    o.config->password = "Qzxy";  // capitals that nothing sent contains
    DoorRun run(o);
    ASSERT_TRUE(run.WaitCaller(FieldClear(*o.config), kStart)) << run.Stderr();
    const std::size_t typedFrom = run.Caller().bytes.size();
    if (right) {
      run.TypeCaller("QZXY\r");
      ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
      run.TypeCaller("x");
      ASSERT_TRUE(run.WaitCaller("STAND-IN BBS: WELCOME", Millis(4000))) << run.Stderr();
      run.TypeCaller("bye");
      EXPECT_TRUE(run.WaitCaller("bye", Millis(2000)));
      EXPECT_EQ(run.WaitExit(Millis(5000)), 0) << "socat's end, for the door's" << run.Stderr();
      EXPECT_EQ(service.Connections(), 1);
    } else {
      run.TypeCaller("QZXQ\rQZYX\rXQZY\r");
      EXPECT_EQ(run.WaitExit(Millis(20000)), 2);
      EXPECT_EQ(service.Connections(), 0);
      EXPECT_EQ(run.Caller().bytes.find("STAND-IN"), std::string::npos);
    }
    const std::string shown = run.Caller().bytes;
    const std::size_t greeting = shown.find("STAND-IN");
    for (char ch : std::string("QZXY"))
      EXPECT_EQ(shown.substr(typedFrom, greeting - typedFrom).find(ch), std::string::npos)
          << "the client shows the typed '" << ch << "'";
  }
}

}  // namespace
}  // namespace e2e
