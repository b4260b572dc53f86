// What an Enter costs the caller: the built door on a loopback TCP
// connection (stdin and stdout, as inetd or a socket unit hands it over),
// a raw line and a telnet line, each Enter as clients send it (raw: CR, CR
// LF; telnet: CR NUL, CR LF). In each call a one-key try is typed ten
// times: the key's first echo byte is timed, then the Enter's first byte
// back (the wrong try's message); then the right password, and its Enter's
// first byte (the success message). Every key is sent after 80 ms of quiet.
//
// Figures: Enter to the first byte back, median and p99, beside a key's
// echo in the same call; the success Enter beside them.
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
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "harness.h"

namespace {

using bench::FieldClear;
using bench::Ms;
using bench::Password;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int Rounds = 10;

// The harness's door files, with as many tries as the call takes (0).
void DoorFiles(const bench::ScratchFolder& folder) {
  folder.DoorFiles("\x1b[2J\x1b[1;33mThe node.\r\n", "\x1b[0;32mWelcome aboard.\r\n",
                   "\x1b[0;31mAccess denied.\r\n");
  std::string cfg = bench::DoorConfig("INTRO.ANS");
  const std::string tries = "\r\n*\r\n3\r\n";
  const std::size_t at = cfg.find(tries);
  if (at == std::string::npos) throw std::runtime_error("WARDEX.CFG has no tries line");
  cfg.replace(at, tries.size(), "\r\n*\r\n0\r\n");
  folder.Write("WARDEX.CFG", cfg);
}

// A connected pair on loopback: the caller's end, and the door's as
// accept() gives it.
void Connect(int& caller, int& door) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("no listener");
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect");
  door = accept4(listener, nullptr, nullptr, 0);
  close(listener);
  if (door < 0) throw std::runtime_error("accept");
}

struct Timed {
  std::vector<double> echoMs, enterMs;
  double successMs = 0;
};

// One call with the Enter as `enter` sends it.
Timed Call(const std::filesystem::path& dir, bool telnet, const std::string& enter) {
  int fd = -1, doorEnd = -1;
  Connect(fd, doorEnd);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(doorEnd, 0);
    dup2(doorEnd, 1);
    dup2(null, 2);
    std::vector<std::string> argv{WARDEX_BINARY, "--stdio"};
    if (telnet) argv.push_back("--telnet");
    std::vector<char*> args;
    for (std::string& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    setenv("WARDEX_LOG", "off", 1);
    execv(args[0], args.data());
    _exit(127);
  }
  close(doorEnd);
  Timed t;
  std::string got;
  auto last = Clock::now();
  const auto limit = last + std::chrono::seconds(60);
  auto read = [&](int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    last = Clock::now();
    return true;
  };
  auto quietFor = [&](milliseconds quiet) {
    while (Clock::now() - last < quiet)
      if (!read(5) || Clock::now() > limit) throw std::runtime_error("the door ended early");
  };
  // Sends the bytes and waits for the first byte back: the milliseconds.
  auto answer = [&](const std::string& bytes) {
    const std::size_t before = got.size();
    const auto sent = Clock::now();
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (got.size() == before)
      if (!read(20) || Clock::now() > limit) throw std::runtime_error("no answer");
    return Ms(last - sent);
  };
  auto awaitField = [&](std::size_t from) {
    while (got.find(FieldClear, from) == std::string::npos)
      if (!read(20) || Clock::now() > limit) throw std::runtime_error("no field");
    quietFor(milliseconds(80));
  };
  awaitField(0);
  for (int i = 0; i < Rounds; ++i) {
    t.echoMs.push_back(answer("x"));
    quietFor(milliseconds(80));
    const std::size_t before = got.size();
    t.enterMs.push_back(answer(enter));
    awaitField(before);
  }
  for (const char* key = Password; *key != 0; ++key) {
    t.echoMs.push_back(answer(std::string(1, *key)));
    quietFor(milliseconds(80));
  }
  t.successMs = answer(enter);
  while (got.find("Welcome aboard.") == std::string::npos)
    if (!read(20) || Clock::now() > limit) throw std::runtime_error("not let in");
  quietFor(milliseconds(100));
  send(fd, "k", 1, MSG_NOSIGNAL);
  while (read(50) && Clock::now() < limit) {
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("not let in");
  return t;
}

void BM_EnterBesideAKey(benchmark::State& state) {
  using bench::Fixed;
  using bench::Quantile;
  struct Kind {
    const char* name;
    bool telnet;
    std::string enter;
  };
  const Kind kinds[] = {
      {"raw line, CR", false, "\r"},
      {"raw line, CR LF", false, "\r\n"},
      {"telnet line, CR NUL", true, std::string("\r\0", 2)},
      {"telnet line, CR LF", true, "\r\n"},
  };
  for (auto _ : state) try {
      const bench::ScratchFolder folder("wardex-enter");
      DoorFiles(folder);
      for (const Kind& k : kinds) {
        const Timed t = Call(folder.dir, k.telnet, k.enter);
        const double enter = Quantile(t.enterMs, 0.5), echo = Quantile(t.echoMs, 0.5);
        const double enter99 = Quantile(t.enterMs, 0.99), echo99 = Quantile(t.echoMs, 0.99);
        bench::figures.push_back(
            {std::string("Enter to the first byte back, ") + k.name + ", ms: median (p99), " +
                 std::to_string(t.enterMs.size()) + " Enters; the success Enter",
             Fixed(enter, 3) + " (" + Fixed(enter99, 3) + "); " + Fixed(t.successMs, 3),
             "a key's echo in the same call: " + Fixed(echo, 3) + " (" + Fixed(echo99, 3) + ")",
             "median within 1 ms of the echo", enter <= echo + 1.0 && t.successMs <= echo99 + 1.0});
        state.counters[std::string(k.name) + " enter_ms"] = enter;
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_EnterBesideAKey)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv);
}
