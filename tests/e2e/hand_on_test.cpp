// The caller let in is handed on: after the right password the built door
// runs the command after "--" in its own place on the caller's line, on a
// socket, an inherited descriptor and a tty the door opened, with the
// descriptors, signals and limits the door was given. No other outcome
// runs it; a command that cannot run ends 127 or 126, and it finds the
// caller's address as tcpserver gives it. And the forwarder: the front
// gate of contrib/ (a stock telnet client, the door before a stand-in BBS
// on loopback as wardex-gate@.service runs it, the caller's address in a
// PROXY header), a megabyte each way, and a BBS that refuses or never
// answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{4000};
const char* const kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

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

// Bytes no text holds by chance: a pseudo-random run with every byte value.
std::string Pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

constexpr std::size_t kBulk = 1 << 20;
const std::string kBulkMarker = "BBS-START\n";

// Waits for fd to be ready for events, at most until the deadline, giving
// up early once stop is set.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop) {
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, events, 0};
    if (poll(&p, 1, 50) == 1) return true;
  }
  return false;
}

// Sends all of bytes on a blocking socket, within the deadline; the first
// one as TCP's urgent data when asked.
bool SendAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline,
             const std::atomic<bool>& stop, bool urgentFirst = false) {
  std::size_t sent = 0;
  if (urgentFirst && !bytes.empty()) {
    if (send(fd, bytes.data(), 1, MSG_OOB | MSG_NOSIGNAL) != 1) return false;
    sent = 1;
  }
  while (sent < bytes.size()) {
    if (!WaitReady(fd, POLLOUT, deadline, stop)) return false;
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until out holds size bytes, within the deadline.
bool ReadUpTo(int fd, std::size_t size, std::string& out,
              std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
  while (out.size() < size) {
    if (!WaitReady(fd, POLLIN, deadline, stop)) return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - out.size()));
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// A stand-in for a BBS on loopback behind the gate. Of each connection it
// first reads as many bytes as the header it is told to expect (a BBS that
// takes the PROXY protocol reads the header before all else) and keeps
// them, then either greets, echoes what it reads and closes after "bye"
// (Echo), or sends a marker and 1 MB while it reads 1 MB, and closes
// (Bulk).
class StandInBbs {
 public:
  enum class Mode { Echo, Bulk };
  explicit StandInBbs(Mode mode) : mode_(mode) {
    sockaddr_in address{};
    listener_ = LoopbackListener(address, 4);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInBbs() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }
  // Before the call reaches it: the header the BBS is to read first.
  void Expect(const std::string& header) {
    std::lock_guard lock(mutex_);
    expected_ = header;
  }
  std::string Header() {
    std::lock_guard lock(mutex_);
    return header_;
  }
  bool BulkCameWhole() const { return bulkWhole_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::string header;
      {
        std::lock_guard lock(mutex_);
        header = expected_;
      }
      std::string got;
      ReadUpTo(fd, header.size(), got, deadline, stop_);
      {
        std::lock_guard lock(mutex_);
        header_ = got;
      }
      if (mode_ == Mode::Echo)
        Echo(fd);
      else
        Bulk(fd, deadline);
      close(fd);
    }
  }

  void Echo(int fd) {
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
  }

  // Both ways at once, as a BBS sending a file while it takes one would:
  // each side's writes wait for the other's reads. The megabyte's first
  // byte goes as urgent data, as a telnet server's SYNCH does.
  void Bulk(int fd, std::chrono::steady_clock::time_point deadline) {
    std::thread sender([&] {
      SendAll(fd, kBulkMarker, deadline, stop_) &&
          SendAll(fd, Pattern(kBulk, 2), deadline, stop_, true);
    });
    std::string got;
    bulkWhole_ = ReadUpTo(fd, kBulk, got, deadline, stop_) && got == Pattern(kBulk, 1);
    sender.join();
  }

  const Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> bulkWhole_{false};
  std::mutex mutex_;
  std::string expected_, header_;
  std::thread thread_;
};

// The PROXY header a BBS must get for a caller at these ends, written from
// HAProxy's published proxy-protocol.txt, not from the
// door's code; an empty callerIp is an address not known.
std::string ExpectedHeader(const std::string& version, const TcpEnds& ends) {
  if (version == "v1") {
    if (ends.callerIp.empty()) return "PROXY UNKNOWN\r\n";
    return "PROXY TCP4 " + ends.callerIp + " " + ends.doorIp + " " +
           std::to_string(ends.callerPort) + " " + std::to_string(ends.doorPort) + "\r\n";
  }
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  if (ends.callerIp.empty()) return header + std::string("\x20\x00\x00\x00", 4);  // LOCAL
  header += std::string("\x21\x11\x00\x0C", 4);  // PROXY, TCP over IPv4, 12 bytes
  for (const std::string& ip : {ends.callerIp, ends.doorIp}) {
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    header.append(reinterpret_cast<const char*>(&address), 4);
  }
  for (const int port : {ends.callerPort, ends.doorPort}) {
    header += static_cast<char>(port >> 8);
    header += static_cast<char>(port & 0xff);
  }
  return header;
}

bool HaveTelnet() {
  return std::system("{ command -v inetutils-telnet || command -v telnet; } >/dev/null 2>&1") == 0;
}

// The door as wardex-gate@.service runs it: the accepted connection on its
// stdin and stdout, --stdio --telnet --forward=127.0.0.1:PORT, with
// --send-proxy for a BBS that takes the PROXY protocol. The caller is the
// stock telnet client, calling from 127.0.0.9: the BBS reads that address
// and port from the header, and never hears of a caller turned away.
TEST(FrontGate, TheGatePutsACallerLetInThroughWithTheAddressAndNeverOneTurnedAway) {
  if (!HaveTelnet()) GTEST_SKIP() << "needs Debian's inetutils-telnet";
  struct Case {
    const char* name;
    std::string sendProxy;  // "" for none
    bool right;
  };
  const Case cases[] = {
      {"no header", "", true},
      {"a v1 header", "v1", true},
      {"a v2 header", "v2", true},
      {"three wrong passwords", "v2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBbs bbs(StandInBbs::Mode::Echo);
    Options o{.args = {"--stdio", "--telnet", "--forward=127.0.0.1:" + std::to_string(bbs.Port())},
              .lineKind = LineKind::TelnetClient,
              .linePort = 0,
              .isolateDev = false,
              .headless = true};
    if (!c.sendProxy.empty()) o.args.push_back("--send-proxy=" + c.sendProxy);
    o.callerAddress = "127.0.0.9";
    o.env["WARDEX_LOG"] = "stderr";
    o.config->password = "Qzxy";  // capitals that nothing sent contains
    DoorRun run(o);
    const std::string header =
        c.sendProxy.empty() ? "" : ExpectedHeader(c.sendProxy, run.LineEnds());
    bbs.Expect(header);
    ASSERT_EQ(run.LineEnds().callerIp, "127.0.0.9");
    ASSERT_TRUE(run.WaitCaller(FieldClear(*o.config), kStart)) << run.Stderr();
    const std::size_t typedFrom = run.Caller().bytes.size();
    if (c.right) {
      run.TypeCaller("QZXY\r");
      ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
      run.TypeCaller("x");
      ASSERT_TRUE(run.WaitCaller("STAND-IN BBS: WELCOME", Millis(4000))) << run.Stderr();
      run.TypeCaller("bye");
      EXPECT_TRUE(run.WaitCaller("bye", Millis(2000)));
      EXPECT_EQ(run.WaitExit(Millis(5000)), 0) << "the BBS ended the call" << run.Stderr();
      EXPECT_EQ(bbs.Connections(), 1);
      EXPECT_EQ(bbs.Header(), header) << ::testing::PrintToString(bbs.Header());
      const std::string peer = "peer 127.0.0.9:" + std::to_string(run.LineEnds().callerPort);
      const std::string to = "to 127.0.0.1:" + std::to_string(bbs.Port());
      const std::string err = run.Stderr();
      EXPECT_NE(err.find("wardex: forward: " + to +
                         (c.sendProxy.empty() ? "" : ", PROXY " + c.sendProxy + " header") +
                         "; line stdin (tcp socket), telnet; " + peer),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("wardex: forward: ended by the BBS; " + to +
                         "; line stdin (tcp socket), telnet; " + peer),
                std::string::npos)
          << err;
    } else {
      run.TypeCaller("QZXQ\rQZYX\rXQZY\r");
      EXPECT_EQ(run.WaitExit(Millis(20000)), 2);
      EXPECT_EQ(bbs.Connections(), 0);
      EXPECT_EQ(bbs.Header(), "");
      EXPECT_EQ(run.Caller().bytes.find("STAND-IN"), std::string::npos);
      EXPECT_EQ(run.Stderr().find("forward:"), std::string::npos) << run.Stderr();
    }
    const std::string shown = run.Caller().bytes;
    const std::size_t greeting = shown.find("STAND-IN");
    for (char ch : std::string("QZXY"))
      EXPECT_EQ(shown.substr(typedFrom, greeting - typedFrom).find(ch), std::string::npos)
          << "the client shows the typed '" << ch << "'";
  }
}

// A caller of the test's own on a TCP connection from a loopback address
// of its own: it reads what the door and then the BBS send, and sends.
class RawCaller {
 public:
  ~RawCaller() {
    if (fd_ >= 0) close(fd_);
  }
  void Connect(const std::string& from, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{}, to{};
    own.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &own.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("the raw caller cannot connect");
  }
  bool ReadUntil(const std::string& needle, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got_.find(needle) == std::string::npos)
      if (!ReadUpTo(fd_, got_.size() + 1, got_, deadline, stop_)) return false;
    return true;
  }
  bool ReadBytes(std::size_t total, Millis timeout) {
    return ReadUpTo(fd_, total, got_, std::chrono::steady_clock::now() + timeout, stop_);
  }
  bool Send(const std::string& bytes, bool urgentFirst = false) {
    return SendAll(fd_, bytes, std::chrono::steady_clock::now() + Millis(60000), stop_,
                   urgentFirst);
  }
  const std::string& Got() const { return got_; }

 private:
  int fd_ = -1;
  std::string got_;
  std::atomic<bool> stop_{false};
};

// A real reader of the PROXY protocol behind the gate: HAProxy from Debian
// with accept-proxy on its frontend (the listener the test made, handed
// over as fd@3) and the stand-in BBS behind it. Its log line names the
// caller's own address and port, and the address the caller called, as
// the door's header gave them, in either version.
TEST(FrontGate, HaproxyBehindTheGateReadsTheCallersAddressFromTheHeader) {
  if (std::system("command -v haproxy >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Debian's haproxy";
  for (const std::string version : {"v1", "v2"}) {
    SCOPED_TRACE(version);
    StandInBbs bbs(StandInBbs::Mode::Echo);
    char dirTemplate[] = "/tmp/wardex-haproxy-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    const int frontend = socket(AF_INET, SOCK_STREAM, 0);  // inherited by haproxy
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(frontend, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(frontend, 4), 0);
    ASSERT_EQ(getsockname(frontend, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::ofstream(dir / "haproxy.cfg")
        << "global\n  log stdout format raw local0\n"
           "defaults\n  mode tcp\n  log global\n  timeout connect 5s\n"
           "  timeout client 30s\n  timeout server 30s\n"
           "frontend bbs\n  bind fd@3 accept-proxy\n"
           "  log-format \"haproxy: client %ci:%cp called %fi:%fp\"\n  default_backend stand_in\n"
           "backend stand_in\n  server bbs 127.0.0.1:"
        << bbs.Port() << "\n";
    ASSERT_EQ(std::system(("cd " + Quote(dir.string()) + " && haproxy -db -f haproxy.cfg 3<&" +
                           std::to_string(frontend) + " >log 2>&1 & echo $! >" +
                           Quote((dir / "pid").string()))
                              .c_str()),
              0);
    close(frontend);
    RawCaller raw;
    Options o{.args = {"--stdio", "--forward=127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                       "--send-proxy=" + version},
              .lineKind = LineKind::TcpClient,
              .linePort = 0,
              .isolateDev = false,
              .headless = true};
    o.connectClient = [&raw](int port) { raw.Connect("127.0.0.9", port); };
    DoorRun run(o);
    ASSERT_TRUE(raw.ReadUntil(FieldClear(Config{}), kStart)) << run.Stderr();
    raw.Send("sesame\r");
    ASSERT_TRUE(raw.ReadUntil("Welcome aboard.", Millis(4000))) << run.Stderr();
    raw.Send("x");
    ASSERT_TRUE(raw.ReadUntil("STAND-IN BBS: WELCOME", Millis(4000))) << run.Stderr();
    raw.Send("bye");
    EXPECT_EQ(run.WaitExit(Millis(5000)), 0) << run.Stderr();
    const TcpEnds& ends = run.LineEnds();
    const std::string seen = "haproxy: client 127.0.0.9:" + std::to_string(ends.callerPort) +
                             " called 127.0.0.1:" + std::to_string(ends.doorPort) + "\n";
    std::string log;
    for (int i = 0; i < 50 && log.find(seen) == std::string::npos; ++i) {
      std::this_thread::sleep_for(Millis(100));
      std::ifstream in(dir / "log");
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find(seen), std::string::npos) << "haproxy's log:\n" << log;
    std::ifstream pid(dir / "pid");
    int haproxy = 0;
    if (pid >> haproxy && haproxy > 0) kill(haproxy, SIGTERM);
    std::this_thread::sleep_for(Millis(200));
    fs::remove_all(dir);
  }
}

// Bytes both ways intact through the forwarder, 1 MB each way with every
// byte value: from a TCP caller (the bytes spliced from socket to socket;
// the caller's address in a v2 header) and from a pty (the bytes read and
// written by the door, the line raw for it; an address not known, so a v1
// header says UNKNOWN). Each socket's megabyte begins with a byte of TCP
// urgent data, which must arrive in its place and stall nothing. The BBS
// ends the call once it has all.
TEST(Forwarder, AMegabyteEachWayArrivesByteForByte) {
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "a TCP caller" : "a caller on a pty");
    StandInBbs bbs(StandInBbs::Mode::Bulk);
    RawCaller raw;
    Options o{
        .args = {tcp ? "--stdio" : "--fd=3", "--forward=127.0.0.1:" + std::to_string(bbs.Port()),
                 tcp ? "--send-proxy=v2" : "--send-proxy=v1"},
        .lineKind = tcp ? LineKind::TcpClient : LineKind::FdPty,
        .linePort = 0,
        .isolateDev = false,
        .headless = tcp};
    o.env["WARDEX_LOG"] = "stderr";
    o.hangUpOnAth = false;
    o.connectClient = [&raw](int port) { raw.Connect("127.0.0.23", port); };
    DoorRun run(o);
    bbs.Expect(ExpectedHeader(tcp ? "v2" : "v1", run.LineEnds()));
    const auto waitCaller = [&](const std::string& text, Millis timeout) {
      return tcp ? raw.ReadUntil(text, timeout) : run.WaitCaller(text, timeout);
    };
    const auto typeCaller = [&](const std::string& bytes) {
      if (tcp)
        raw.Send(bytes);
      else
        run.TypeCaller(bytes);
    };
    ASSERT_TRUE(waitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    typeCaller("sesame\r");
    ASSERT_TRUE(waitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
    typeCaller("x");
    ASSERT_TRUE(waitCaller(kBulkMarker, Millis(4000))) << run.Stderr();
    const std::string before = tcp ? raw.Got() : run.Caller().bytes;
    const std::size_t from = before.find(kBulkMarker) + kBulkMarker.size();
    std::thread sender([&] {
      if (tcp)
        raw.Send(Pattern(kBulk, 1), true);
      else
        run.TypeCaller(Pattern(kBulk, 1));
    });
    bool whole = false;
    if (tcp) {
      whole = raw.ReadBytes(from + kBulk, Millis(60000));
    } else {
      for (int i = 0; i < 600 && run.Caller().bytes.size() < from + kBulk; ++i)
        run.WaitQuiet(Millis(100), Millis(100));
      whole = run.Caller().bytes.size() >= from + kBulk;
    }
    sender.join();
    EXPECT_TRUE(whole) << "the caller got the BBS's megabyte";
    const std::string got = (tcp ? raw.Got() : run.Caller().bytes).substr(from);
    EXPECT_TRUE(got == Pattern(kBulk, 2))
        << "the BBS's megabyte as sent, " << got.size() << " bytes";
    EXPECT_EQ(run.WaitExit(Millis(10000)), 0) << run.Stderr();
    EXPECT_TRUE(bbs.BulkCameWhole()) << "the BBS got the caller's megabyte as sent";
    EXPECT_EQ(bbs.Header(), ExpectedHeader(tcp ? "v2" : "v1", run.LineEnds()));
    EXPECT_NE(run.Stderr().find("; bytes " + std::to_string(kBulk) + " to the BBS, " +
                                std::to_string(kBulk + kBulkMarker.size()) + " to the caller"),
              std::string::npos)
        << run.Stderr();
  }
}

// A BBS that refuses the connection, or one that never answers (its queue
// of connections full): the caller is told, stderr and the log say why, and
// the door ends with 1. The 10 s of the wait pass at ten times the speed.
TEST(Forwarder, ABbsThatRefusesOrNeverAnswersIsToldToTheCallerAndLogged) {
  struct Case {
    const char* name;
    bool listening;
    std::string reason;
  };
  const Case cases[] = {
      {"refuses", false, "Connection refused"},
      {"never answers", true, "no answer within 10 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port bound and held, listening or not; a listener of one place,
    // taken by a connection never accepted, drops every further one.
    const int bbs = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(bbs, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(bbs, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int filler = -1;
    if (c.listening) {
      ASSERT_EQ(listen(bbs, 0), 0);
      filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), size), 0);
    }
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    Options o{.args = {"--stdio", "--forward=" + target},
              .lineKind = LineKind::StdioSocket,
              .linePort = 0,
              .isolateDev = false,
              .headless = true};
    o.env["WARDEX_LOG"] = "stderr";
    if (c.listening) {
      if (!fs::exists(kFakeTime)) GTEST_SKIP() << "needs libfaketime (Debian's faketime)";
      o.env["LD_PRELOAD"] = kFakeTime;
      o.env["FAKETIME"] = "+0 x10";
      o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // the library ahead of the runtime
    }
    DoorRun run(o);
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    run.TypeCaller("sesame\r");
    ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
    run.TypeCaller("x");
    EXPECT_EQ(run.WaitExit(Millis(15000)), 1) << run.Stderr();
    EXPECT_TRUE(run.WaitCaller("The BBS cannot be reached just now. Please call again later.\r\n",
                               Millis(1000)));
    const std::string err = run.Stderr();
    EXPECT_NE(err.find("\nwardex: cannot reach " + target + ": " + c.reason + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("wardex: forward: cannot reach " + target + ": " + c.reason +
                       "; line stdin (unix socket)"),
              std::string::npos)
        << err;
    if (filler >= 0) close(filler);
    close(bbs);
  }
}

// A command after "--" finds the caller's address of a TCP line as
// tcpserver sets it; what the door was given of another connection
// (a balancer's name) is gone. On a line with no address the environment
// stays as given.
TEST(HandOnAddress, TheCommandFindsTheCallersAddressAsTcpserverGivesIt) {
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "a TCP line" : "a unix socket");
    Options o{.args = {"--fd=3", "--", "sh", "-c",
                       "exec >&3 <&3; env | grep -E '^(PROTO|TCP)' | LC_ALL=C sort; echo END"},
              .lineKind = LineKind::FdSocket,
              .linePort = 0,
              .isolateDev = false};
    if (tcp) o.tcpLineBuffers = 65536;
    o.callerAddress = "127.0.0.9";
    o.env = {{"TCPREMOTEIP", "192.0.2.1"},
             {"TCPREMOTEPORT", "1"},
             {"TCPREMOTEHOST", "balancer.example.org"}};
    DoorRun run(o);
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    run.TypeCaller("sesame\r");
    ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000)));
    run.TypeCaller("x");
    ASSERT_TRUE(run.WaitCaller("END\n", Millis(3000))) << run.Stderr();
    EXPECT_EQ(run.WaitExit(Millis(3000)), 0);
    const TcpEnds& ends = run.LineEnds();
    const std::string expected =
        tcp ? "PROTO=TCP\nTCPLOCALIP=127.0.0.1\nTCPLOCALPORT=" + std::to_string(ends.doorPort) +
                  "\nTCPREMOTEIP=127.0.0.9\nTCPREMOTEPORT=" + std::to_string(ends.callerPort) +
                  "\nEND\n"
            : "TCPREMOTEHOST=balancer.example.org\nTCPREMOTEIP=192.0.2.1\nTCPREMOTEPORT=1\nEND\n";
    const std::string shown = run.Caller().bytes;
    const std::size_t at = shown.find(tcp ? "PROTO=" : "TCPREMOTEHOST=");
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(at), expected);
  }
}

}  // namespace
}  // namespace e2e
