// What a balancer adds to a call: telnet callers on loopback reach a door
// either straight (systemd-socket-activate starting `wardex --stdio
// --telnet` per connection, as wardex.socket does) or through Debian's
// HAProxy in TCP mode, send-proxy-v2 to a node of its own started the same
// way with --proxy-from, in the same run, the two kinds of call taking
// turns. Each call is timed from its connect to the door's first byte and
// to the cleared input field (the prompt, the door waiting for a key), then
// types the password a key at a time, each key's first echo byte timed
// after 80 ms of quiet, and leaves after the success screen.
//
// Figures: the first byte, the prompt and the echo, median and p99, each
// beside the direct call's in the same run, and what the balancer adds.
// WARDEX_BENCH_BALANCED_CALLS sets the calls of each kind (25).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* Haproxy = "/usr/sbin/haproxy";
constexpr const char* Activator = "/usr/bin/systemd-socket-activate";
using bench::FieldClear;
using bench::Ms;
using bench::Password;

int Calls() {
  return bench::EnvCount("WARDEX_BENCH_BALANCED_CALLS", 25);
}

// A program in a process group of its own, its output to a log; ended
// with its group.
class Process {
 public:
  Process(std::vector<std::string> argv, const fs::path& dir, const fs::path& log) : log_(log) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setpgid(0, 0);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      const int null = open("/dev/null", O_RDWR);
      if (out < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~Process() {
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string Log() const { return bench::ReadWhole(log_); }

 private:
  pid_t pid_ = -1;
  fs::path log_;
};

// Waits until something listens on 127.0.0.1:port (seen in /proc/net/tcp:
// a connection to find out would be a call).
void AwaitListener(std::uint16_t port, const char* what) {
  char listening[40];
  std::snprintf(listening, sizeof listening, "0100007F:%04X 00000000:0000 0A", port);
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (bench::ReadWhole("/proc/net/tcp").find(listening) == std::string::npos) {
    if (Clock::now() > limit) throw std::runtime_error(std::string(what) + " did not listen");
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// The door's folder: the node's intro screen and short outcome screens.
struct Folder : bench::ScratchFolder {
  Folder() : ScratchFolder("wardex-bal") {
    DoorFiles("\x1b[2J\x1b[1;33mThe node.\r\n", "\x1b[0;32mWelcome aboard.\r\n",
              "\x1b[0;31mAccess denied.\r\n");
  }
};

struct Timed {
  double firstByteMs = 0, promptMs = 0;
  std::vector<double> echoMs;
};

// One call: connect, the door's first byte, the cleared field and quiet,
// the password a key at a time, the success screen, a key, the end.
Timed Call(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const auto start = Clock::now();
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    throw std::runtime_error("connect");
  }
  Timed t;
  std::string got;
  auto last = start;
  const auto limit = start + std::chrono::seconds(20);
  // Reads what comes within waitMs; false once the door has closed.
  auto read = [&](int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    if (got.empty()) t.firstByteMs = Ms(Clock::now() - start);
    got.append(buffer, static_cast<std::size_t>(n));
    last = Clock::now();
    return true;
  };
  auto quietFor = [&](milliseconds quiet) {
    while (Clock::now() - last < quiet)
      if (!read(5) || Clock::now() > limit) throw std::runtime_error("the door ended early");
  };
  while (got.find(FieldClear) == std::string::npos)
    if (!read(20) || Clock::now() > limit) throw std::runtime_error("no prompt");
  t.promptMs = Ms(last - start);
  quietFor(milliseconds(250));
  for (const char* key = Password; *key != 0; ++key) {
    const std::size_t before = got.size();
    const auto sent = Clock::now();
    send(fd, key, 1, MSG_NOSIGNAL);
    while (got.size() == before)
      if (!read(20) || Clock::now() > limit) throw std::runtime_error("no echo");
    t.echoMs.push_back(Ms(last - sent));
    quietFor(milliseconds(80));
  }
  send(fd, "\r\0", 2, MSG_NOSIGNAL);
  while (got.find("Welcome aboard.") == std::string::npos)
    if (!read(20) || Clock::now() > limit) throw std::runtime_error("not let in");
  quietFor(milliseconds(100));
  send(fd, "k", 1, MSG_NOSIGNAL);
  while (read(50) && Clock::now() < limit) {
  }
  close(fd);
  return t;
}

struct Series {
  std::vector<double> firstByte, prompt, echo;
  void Add(const Timed& t) {
    firstByte.push_back(t.firstByteMs);
    prompt.push_back(t.promptMs);
    echo.insert(echo.end(), t.echoMs.begin(), t.echoMs.end());
  }
};

void BM_ThroughTheBalancer(benchmark::State& state) {
  using bench::Fixed;
  using bench::Quantile;
  for (auto _ : state) try {
      for (const char* tool : {Haproxy, Activator})
        if (access(tool, X_OK) != 0)
          throw std::runtime_error(std::string(tool) + " is not installed");
      Folder folder;
      const std::uint16_t direct = bench::FreePort(), node = bench::FreePort(),
                          front = bench::FreePort();
      auto door = [&](std::uint16_t port, std::vector<std::string> extra, const char* log) {
        std::vector<std::string> argv{Activator,
                                      "-l",
                                      "127.0.0.1:" + std::to_string(port),
                                      "-a",
                                      "--inetd",
                                      "-E",
                                      "WARDEX_LOG=stderr",
                                      WARDEX_BINARY,
                                      "--stdio",
                                      "--telnet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<Process>(argv, folder.dir, folder.dir / log);
        AwaitListener(port, "systemd-socket-activate");
        return p;
      };
      const auto straight = door(direct, {}, "direct.log");
      const auto behind = door(node, {"--proxy-from=127.0.0.1"}, "node.log");
      std::ofstream(folder.dir / "haproxy.cfg")
          << "global\n  log stderr local0 warning\n"
          << "defaults\n  mode tcp\n  log global\n  timeout connect 2s\n"
          << "  timeout client 1h\n  timeout server 1h\n"
          << "frontend callers\n  bind 127.0.0.1:" << front << "\n  default_backend nodes\n"
          << "backend nodes\n  server node 127.0.0.1:" << node << " send-proxy-v2\n";
      const Process balancer({Haproxy, "-db", "-f", (folder.dir / "haproxy.cfg").string()},
                             folder.dir, folder.dir / "haproxy.log");
      AwaitListener(front, "haproxy");

      Series straightCalls, balancedCalls;
      const int calls = Calls();
      for (int i = 0; i < calls; ++i) {
        straightCalls.Add(Call(direct));
        balancedCalls.Add(Call(front));
      }
      const std::string logs = bench::ReadWhole(folder.dir / "node.log");
      const bool named = logs.find("PROXY v2), telnet; peer 127.0.0.1:") != std::string::npos &&
                         logs.find("end: granted") != std::string::npos;

      auto row = [&](const char* name, const std::vector<double>& b, const std::vector<double>& d,
                     int digits) {
        const double bm = Quantile(b, 0.5), dm = Quantile(d, 0.5);
        const double b99 = Quantile(b, 0.99), d99 = Quantile(d, 0.99);
        bench::figures.push_back(
            {std::string(name) + ", through HAProxy send-proxy-v2, ms: median (p99), " +
                 std::to_string(b.size()) + " of each",
             Fixed(bm, digits) + " (" + Fixed(b99, digits) + "); added " + Fixed(bm - dm, 3) +
                 " (" + Fixed(b99 - d99, 3) + ")",
             "straight to a node: " + Fixed(dm, digits) + " (" + Fixed(d99, digits) + ")", "-",
             true});
        state.counters[std::string(name) + "_added_ms"] = bm - dm;
      };
      row("connect to the door's first byte", balancedCalls.firstByte, straightCalls.firstByte, 2);
      row("connect to the prompt", balancedCalls.prompt, straightCalls.prompt, 1);
      row("first echo byte after a key", balancedCalls.echo, straightCalls.echo, 3);
      bench::figures.push_back({"calls through the balancer logged with the PROXY v2 caller",
                                named ? "yes" : "no", "-", "yes", named});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ThroughTheBalancer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv);
}
