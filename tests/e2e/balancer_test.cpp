// Nodes behind a balancer: Debian's HAProxy in TCP mode on loopback in
// front of two nodes, each a door per connection started by
// systemd-socket-activate as the socket unit starts it. Callers come from
// 127.0.0.2 and up. With send-proxy and send-proxy-v2 every line a call
// logs carries the caller's own address, never the balancer's, the shipped
// fail2ban filter counts the wrong tries by it, and HAProxy's v2 health
// checks are no calls; without --proxy-from the header ends the call with 1
// and is never a try. The balancer is the one contrib/balancer/ ships: its
// per-source limit holds, and its fail2ban action bans at it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kHaproxy = "/usr/sbin/haproxy";
constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";

std::string Missing() {
  if (access(kHaproxy, X_OK) != 0) return "needs HAProxy (Debian's haproxy)";
  if (access(kActivator, X_OK) != 0) return "needs systemd-socket-activate (Debian's systemd)";
  return "";
}

std::uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  std::uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// A connection to 127.0.0.1:port from 127.0.0.<from> (any port); -1 when
// refused.
int Connect(std::uint16_t port, int from) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(from));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A node: the door's folder and systemd-socket-activate on a loopback port,
// a door per connection on its stdin and stdout, every door's log lines
// (WARDEX_LOG=stderr) and its exit code in the node's log.
class Node {
 public:
  Node(const fs::path& dir, const std::string& name, const std::vector<std::string>& doorArgs)
      : port_(FreePort()) {
    std::vector<std::string> argv{kActivator,
                                  "-l",
                                  "127.0.0.1:" + std::to_string(port_),
                                  "-a",
                                  "--inetd",
                                  "-E",
                                  "WARDEX_LOG=stderr",
                                  DoorRun::Binary().string()};
    argv.insert(argv.end(), doorArgs.begin(), doorArgs.end());
    process_ = std::make_unique<Process>(argv, dir, dir / (name + ".log"));
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (process_->Log().find("Listening on") == std::string::npos && Clock::now() < limit)
      std::this_thread::sleep_for(Millis(10));
  }
  std::uint16_t Port() const { return port_; }
  std::string Log() const { return process_->Log(); }
  // Waits until every door started has ended (a door turned away lingers
  // after its hang-up; its lines are written at its end); false when one
  // is still running after the time.
  bool AllEnded(Millis timeout) const {
    const auto limit = Clock::now() + timeout;
    for (;;) {
      const std::string log = Log();
      if (Count(log, "\nSpawned ") == Count(log, "\nChild ")) return true;
      if (Clock::now() > limit) return false;
      std::this_thread::sleep_for(Millis(50));
    }
  }
  // The doors' log lines, "wardex: " taken off; notes for the sysop are
  // left out (lines that start otherwise).
  std::vector<std::string> DoorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);)
      for (const char* kind : {"wardex: start: ", "wardex: try: ", "wardex: end: "})
        if (line.rfind(kind, 0) == 0) lines.push_back(line.substr(8));
    return lines;
  }
  // The doors' notes for the sysop on stderr.
  std::vector<std::string> Notes() const {
    std::vector<std::string> notes;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("wardex: ", 0) == 0 && line.rfind("wardex: start: ", 0) != 0 &&
          line.rfind("wardex: try: ", 0) != 0 && line.rfind("wardex: end: ", 0) != 0)
        notes.push_back(line);
    return notes;
  }
  // How many doors ended with each exit code.
  std::map<int, int> ExitCodes() const {
    std::map<int, int> codes;
    std::istringstream in(Log());
    const std::string died = " died with code ";  // "Child 4711 died with code 2"
    for (std::string line; std::getline(in, line);)
      if (const std::size_t at = line.find(died); line.rfind("Child ", 0) == 0 && at != line.npos)
        ++codes[std::atoi(line.c_str() + at + died.size())];
    return codes;
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<Process> process_;
};

// The balancer as contrib/balancer/haproxy.cfg sets it up, run as a plain
// process of the test's: its frontend on a loopback port, its servers the
// nodes, its admin socket and banned callers' file in the test's folder,
// logging to stderr; send-proxy-v2 as shipped, or send-proxy; health
// checks every second, or none (version 1's would be calls from the
// balancer itself).
class Balancer {
 public:
  Balancer(const fs::path& dir, const std::vector<const Node*>& nodes, const std::string& send,
           bool checks)
      : port_(FreePort()), socket_(dir / "admin.sock"), acl_(dir / "banned.acl") {
    std::ofstream(acl_) << "";
    std::istringstream shipped(
        ReadFile(fs::path(WARDEX_SOURCE_DIR) / "contrib/balancer/haproxy.cfg"));
    std::ofstream cfg(dir / "haproxy.cfg");
    std::size_t server = 0;
    for (std::string line; std::getline(shipped, line);) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      // A process of the test's: no chroot, user or daemon; its log on stderr.
      if (first == "chroot" || first == "user" || first == "group" || first == "daemon") continue;
      if (first == "log" && line.find("/dev/log") != std::string::npos)
        line = "    log stderr local0";
      Replace(line, "/run/haproxy/admin.sock", socket_.string());
      Replace(line, "/etc/haproxy/wardex-banned.acl", acl_.string());
      Replace(line, "bind :2323", "bind 127.0.0.1:" + std::to_string(port_));
      if (first == "server") {
        const Node* node = nodes[server++ % nodes.size()];
        const std::size_t at = line.find("192.0.2.");
        line.replace(at, line.find(' ', at) - at, "127.0.0.1:" + std::to_string(node->Port()));
        Replace(line, "check inter 10s", checks ? "check inter 1s" : "");
        Replace(line, "send-proxy-v2", send);
      }
      cfg << line << "\n";
    }
    cfg.close();
    process_ = std::make_unique<Process>(
        std::vector<std::string>{kHaproxy, "-db", "-f", (dir / "haproxy.cfg").string()}, dir,
        dir / "haproxy.log");
    // Ready once the frontend listens (a probe connection would be a call).
    const auto limit = Clock::now() + std::chrono::seconds(5);
    char listening[40];
    std::snprintf(listening, sizeof listening, "0100007F:%04X 00000000:0000 0A", port_);
    while (ReadFile("/proc/net/tcp").find(listening) == std::string::npos && Clock::now() < limit)
      std::this_thread::sleep_for(Millis(20));
  }
  std::uint16_t Port() const { return port_; }
  std::string Log() const { return process_->Log(); }
  // The shipped fail2ban action's command (actionban, actionunban) for ip,
  // run as fail2ban runs it; its exit code.
  int Action(const std::string& name, const std::string& ip) const {
    std::istringstream action(ReadFile(fs::path(WARDEX_SOURCE_DIR) /
                                       "contrib/balancer/fail2ban/action.d/haproxy-wardex.conf"));
    std::string script;
    bool in = false;
    for (std::string line; std::getline(action, line);) {
      if (line.rfind(name + " = ", 0) == 0) {
        in = true;
        line = line.substr(name.size() + 3);
      } else if (in && (line.empty() || line[0] != ' ')) {
        break;
      } else if (!in) {
        continue;
      }
      Replace(line, "<socket>", socket_.string());
      Replace(line, "<acl>", acl_.string());
      Replace(line, "<ip>", ip);
      script += line + "\n";
    }
    return std::system(("set -e\n" + script).c_str());
  }
  std::string Banned() const { return ReadFile(acl_); }

 private:
  static void Replace(std::string& line, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; !from.empty() && (at = line.find(from, at)) != std::string::npos;
         at += to.size())
      line.replace(at, from.size(), to);
  }

  std::uint16_t port_;
  fs::path socket_, acl_;
  std::unique_ptr<Process> process_;
};

enum class Kind { Right, Wrong, HangUp };

struct Caller {
  int from;  // 127.0.0.<from>
  Kind kind;
  std::uint16_t port = 0;  // its own, once connected
  std::string got{};
  bool ended = false;  // the door closed the connection
  std::string why{};   // what went wrong
};

// A caller through the balancer: waits for the field, types its tries (a
// whole try at once, as a paste), and waits for the door to end the call;
// the one who hangs up goes after one wrong try.
void Call(std::uint16_t port, Caller& c) {
  const int fd = Connect(port, c.from);
  if (fd < 0) {
    c.why = "no connection";
    return;
  }
  sockaddr_in own{};
  socklen_t n = sizeof own;
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n);
  c.port = ntohs(own.sin_port);
  const std::string field = FieldClear(Config{});
  const auto limit = Clock::now() + std::chrono::seconds(40);
  auto last = Clock::now();
  int tries = 0;
  bool keyForSuccess = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t r = read(fd, buffer, sizeof buffer);
      if (r <= 0) {
        c.ended = true;
        break;
      }
      c.got.append(buffer, static_cast<std::size_t>(r));
      last = Clock::now();
    }
    if (Clock::now() > limit) {
      c.why = "the call did not end";
      break;
    }
    // The door waits for a try once the field is cleared and all is quiet.
    const bool waiting = Clock::now() - last > Millis(300);
    if (!waiting) continue;
    if (c.kind == Kind::Right && !keyForSuccess &&
        c.got.find("Welcome aboard.") != std::string::npos) {
      keyForSuccess = true;
      send(fd, "k", 1, MSG_NOSIGNAL);
      continue;
    }
    if (Count(c.got, field) != tries + 1 || tries == 3) continue;
    if (c.kind == Kind::HangUp && tries == 1) break;
    if (c.kind == Kind::Right && tries == 1) continue;
    const std::string typed = c.kind == Kind::Right ? "Sesame\r" : "Wrong\r";
    send(fd, typed.data(), typed.size(), MSG_NOSIGNAL);
    ++tries;
  }
  close(fd);
}

// A folder with the door's files and what the test writes beside them.
struct Folder {
  fs::path dir;
  Folder() {
    // Short: HAProxy's admin socket is in it, and a socket's path has at
    // most 97 bytes there.
    static int made = 0;
    dir = fs::temp_directory_path() /
          ("wardex-bal-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Config config;
    std::ofstream(dir / "WARDEX.CFG", std::ios::binary) << config.Text();
    std::ofstream(dir / config.introFile, std::ios::binary) << IntroScreen();
    std::ofstream(dir / config.failureFile, std::ios::binary) << kFailureScreen;
    std::ofstream(dir / config.successFile, std::ios::binary) << kSuccessScreen;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

bool HaveFail2banRegex() {
  return std::system("command -v fail2ban-regex >/dev/null 2>&1") == 0;
}

class ThroughHaproxy : public ::testing::TestWithParam<const char*> {};

TEST_P(ThroughHaproxy, EveryCallLogsTheCallersOwnAddressNeverTheBalancers) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string send = GetParam();
  const bool v2 = send == "send-proxy-v2";
  Folder folder;
  const std::vector<std::string> door{"--stdio", "--telnet", "--proxy-from=127.0.0.1"};
  const Node one(folder.dir, "node1", door), two(folder.dir, "node2", door);
  // Version 2 health checks are LOCAL headers; version 1 ones would be
  // calls from the balancer's own address (docs/balancer.md).
  const Balancer balancer(folder.dir, {&one, &two}, send, v2);
  if (v2) std::this_thread::sleep_for(Millis(1500));  // a check or two first

  std::vector<Caller> callers{
      {2, Kind::Wrong}, {3, Kind::Wrong}, {4, Kind::HangUp}, {5, Kind::Right}};
  std::vector<std::thread> threads;
  for (Caller& c : callers) threads.emplace_back([&balancer, &c] { Call(balancer.Port(), c); });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(one.AllEnded(Millis(10000)) && two.AllEnded(Millis(10000)));

  std::vector<std::string> lines = one.DoorLines();
  const std::vector<std::string> more = two.DoorLines();
  EXPECT_FALSE(lines.empty() || more.empty()) << "both nodes took calls";
  lines.insert(lines.end(), more.begin(), more.end());
  const std::string all = one.Log() + two.Log();
  struct Want {
    int tries;
    const char* outcome;
  };
  const std::map<Kind, Want> want{{Kind::Wrong, {3, "end: denied;"}},
                                  {Kind::HangUp, {1, "end: carrier lost;"}},
                                  {Kind::Right, {0, "end: granted;"}}};
  std::ostringstream authLog;
  std::string wantAddresses;
  for (const Caller& c : callers) {
    SCOPED_TRACE("caller 127.0.0." + std::to_string(c.from));
    EXPECT_EQ(c.why, "") << c.got;
    const std::string peer =
        "; peer 127.0.0." + std::to_string(c.from) + ":" + std::to_string(c.port) + ";";
    int starts = 0, tries = 0, ends = 0;
    for (const std::string& line : lines) {
      if (line.find(peer) == std::string::npos) continue;
      EXPECT_NE(
          line.find("line stdin (tcp socket, PROXY v" + std::string(v2 ? "2" : "1") + "), telnet;"),
          std::string::npos)
          << line;
      starts += line.rfind("start: ", 0) == 0;
      if (line.rfind("try: wrong;", 0) == 0) {
        ++tries;
        authLog << "Dec 22 16:30:00 bbs wardex[4711]: " << line << "\n";
        wantAddresses += "127.0.0." + std::to_string(c.from) + " ";
      }
      if (line.rfind("end: ", 0) == 0) {
        ++ends;
        EXPECT_EQ(line.rfind(want.at(c.kind).outcome, 0), 0u) << line;
      }
    }
    EXPECT_EQ(starts, 1) << all;
    EXPECT_EQ(ends, 1) << all;
    EXPECT_EQ(tries, want.at(c.kind).tries) << all;
  }
  // The balancer's address is in no line of the doors', health checks
  // included: those are no calls at all.
  EXPECT_EQ(lines.size(), 4u * 2u + 3u + 3u + 1u) << all;
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  std::map<int, int> codes = one.ExitCodes();
  for (const auto& [code, count] : two.ExitCodes()) codes[code] += count;
  EXPECT_EQ(codes[0], 1) << all;
  EXPECT_EQ(codes[2], 2) << all;
  EXPECT_EQ(codes.count(1), 0u) << all;
  if (v2) {
    EXPECT_GE(codes[255], 3) << "a carrier lost and the health checks";
  }

  if (!HaveFail2banRegex()) GTEST_SKIP() << "needs fail2ban-regex (Debian's fail2ban)";
  const fs::path log = folder.dir / "auth.log";
  std::ofstream(log) << authLog.str();
  wantAddresses.pop_back();
  const std::string check = std::string("sh ") + WARDEX_SOURCE_DIR + "/contrib/fail2ban/check.sh " +
                            log.string() + " '" + wantAddresses + "' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << authLog.str();
}

// A door not told of the balancer takes its header for no try: the call
// ends with 1 before a byte is sent, and the log says why, naming the
// balancer as the peer it is.
TEST_P(ThroughHaproxy, WithoutProxyFromTheHeaderIsNoTryButASetUpFault) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  Folder folder;
  const Node node(folder.dir, "node", {"--stdio", "--telnet"});
  const Balancer balancer(folder.dir, {&node}, GetParam(), false);
  Caller c{6, Kind::Wrong};
  Call(balancer.Port(), c);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.got, "") << "nothing sent to the caller";
  EXPECT_TRUE(node.AllEnded(Millis(5000)));
  const std::vector<std::string> lines = node.DoorLines();
  ASSERT_EQ(lines.size(), 2u) << node.Log();
  EXPECT_EQ(
      lines[1].rfind("end: start-up error: stdin: a PROXY protocol header from 127.0.0.1:", 0), 0u)
      << lines[1];
  EXPECT_NE(lines[1].find(", and no --proxy-from names a balancer; line stdin; peer 127.0.0.1:"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("; tries 0;"), std::string::npos) << lines[1];
  const std::vector<std::string> notes = node.Notes();
  ASSERT_EQ(notes.size(), 1u) << "one line on stderr";
  EXPECT_EQ(notes[0].rfind("wardex: stdin: a PROXY protocol header from 127.0.0.1:", 0), 0u);
  EXPECT_EQ(node.ExitCodes(), (std::map<int, int>{{1, 1}})) << node.Log();
}

// A BBS behind the node, the door its front gate: a caller through the
// balancer, let in, is put through (--forward) with its own address in the
// header the door sends first, never the balancer's. The stand-in BBS
// takes one connection, keeps its first line, greets and hangs up.
TEST_P(ThroughHaproxy, TheBbsBehindANodeGetsTheCallerTheBalancerNamed) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  sockaddr_in bbs{};
  const int listener = LoopbackListener(bbs);
  std::string header;
  std::thread standIn([&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return;
    const int call = accept(listener, nullptr, nullptr);
    char c;
    while (header.size() < 107 && header.find("\r\n") == std::string::npos &&
           read(call, &c, 1) == 1)
      header += c;
    const std::string hello = "Welcome to the BBS.\r\n";
    send(call, hello.data(), hello.size(), MSG_NOSIGNAL);
    close(call);
  });
  Folder folder;
  const Node node(
      folder.dir, "node",
      {"--stdio", "--telnet", "--proxy-from=127.0.0.1",
       "--forward=127.0.0.1:" + std::to_string(ntohs(bbs.sin_port)), "--send-proxy=v1"});
  const Balancer balancer(folder.dir, {&node}, GetParam(), false);
  Caller c{11, Kind::Right};
  Call(balancer.Port(), c);
  standIn.join();
  close(listener);
  EXPECT_NE(c.got.find("Welcome to the BBS."), std::string::npos) << "put through";
  EXPECT_EQ(header, "PROXY TCP4 127.0.0.11 127.0.0.1 " + std::to_string(c.port) + " " +
                        std::to_string(balancer.Port()) + "\r\n");
  EXPECT_TRUE(node.AllEnded(Millis(5000)));
  const std::string log = node.Log();
  EXPECT_NE(log.find("wardex: forward: to 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("peer 127.0.0.1:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Haproxy, ThroughHaproxy, ::testing::Values("send-proxy", "send-proxy-v2"),
                         [](const auto& info) {
                           return std::string(info.param) == "send-proxy" ? "V1" : "V2";
                         });

// What a caller from 127.0.0.<from> gets in its first five seconds: the
// door's bytes, or nothing before the connection is closed ("" then). A
// refused call is closed at once; five seconds is for a door started on a
// machine loaded by a sanitizer run, which took more than one.
std::string FirstBytes(int fd) {
  std::string got;
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < limit && got.size() < 16) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The shipped balancer limits each source and takes no call from a caller
// the shipped fail2ban action has banned, until it is unbanned; the ban is
// in the file too, for a reload.
TEST(Haproxy, TheShippedBalancerLimitsEachSourceAndBansThroughItsRuntimeApi) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  if (!Have("socat")) GTEST_SKIP() << "the fail2ban action needs socat (Debian's socat)";
  Folder folder;
  const Node node(folder.dir, "node", {"--stdio", "--telnet", "--proxy-from=127.0.0.1"});
  const Balancer balancer(folder.dir, {&node}, "send-proxy-v2", false);
  auto served = [&](int from) {
    const int fd = Connect(balancer.Port(), from);
    const bool got = fd >= 0 && !FirstBytes(fd).empty();
    if (fd >= 0) close(fd);
    return got;
  };
  ASSERT_TRUE(served(7)) << balancer.Log() << node.Log();
  ASSERT_EQ(balancer.Action("actionban", "127.0.0.7"), 0) << balancer.Log();
  EXPECT_EQ(balancer.Banned(), "127.0.0.7\n");
  EXPECT_FALSE(served(7)) << "a banned caller";
  EXPECT_TRUE(served(8)) << "another caller";
  ASSERT_EQ(balancer.Action("actionunban", "127.0.0.7"), 0);
  EXPECT_EQ(balancer.Banned(), "");
  EXPECT_TRUE(served(7)) << "unbanned";

  // Three calls at once from one address; a fourth is refused. Which of the
  // four is refused is the balancer's order of taking them, not ours.
  std::vector<int> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(Connect(balancer.Port(), 9));
  int servedAtOnce = 0;
  for (int fd : calls) {
    ASSERT_GE(fd, 0);
    if (!FirstBytes(fd).empty()) ++servedAtOnce;
  }
  EXPECT_EQ(servedAtOnce, 3) << balancer.Log();
  for (int fd : calls) close(fd);
  EXPECT_TRUE(served(10)) << "another address is not held back";
}

}  // namespace
}  // namespace e2e
