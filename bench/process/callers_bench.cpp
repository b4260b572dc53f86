// Many callers at once, as the socket unit serves them: telnet callers on
// loopback, each served by a `wardex --stdio --telnet` of its own that
// systemd-socket-activate starts per connection (Accept=yes, as
// wardex.socket has it), beside the same harness with cat in place of the
// door, in the same run. Half the callers type the right password, a
// quarter a wrong one three times, a quarter hang up in the middle of
// typing. One thread drives every connection through epoll, speaking enough
// telnet to answer the door's offers, and answering a terminal's cursor
// reports as a UTF-8 terminal does.
//
// Three runs: a few callers (the reference: what the script's own pacing
// takes without load), the many callers with the door as above, and the
// many callers as the packaged units serve them: wardex.socket's
// MaxConnections=16, which systemd enforces by refusing a connection while
// 16 doors run (systemd.socket(5)), kept by the bench's own accept loop
// since systemd-socket-activate has no such limit; the service's command
// line (--charset=auto) and a hashed password (--password-hash). A refused
// caller dials again after a pause, as a person would.
//
// Figures: every outcome in the doors' log lines (WARDEX_LOG=stderr) and
// exit codes, none lost; the first echo byte after a key, p99, beside cat's
// in the same window; the PSS of each door while all of them wait at the
// prompt; the processor time of all the doors; the time until all are at
// the prompt (the last field drawn, not the harness's wait for quiet
// after it) and to serve them all, beside the few callers' run.
// WARDEX_BENCH_CALLERS sets the number of door callers (500), as many cat
// callers type beside them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "figures.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using bench::Ms;

int Callers() {
  const int v = bench::EnvCount("WARDEX_BENCH_CALLERS", 500);
  return v - v % 4 + (v % 4 ? 4 : 0);  // whole quarters
}

using bench::figures;
using bench::Fixed;
using bench::Quantile;

// ---------------------------------------------------------------------------
// The door's folder and the two listeners.

using bench::FieldClear;
using bench::FreePort;
using bench::Password;
constexpr const char* WrongPassword = "Sesamx";
constexpr const char* SuccessMark = "Welcome aboard.";
constexpr const char* FailureMark = "Access denied.";
// What --charset=auto asks the terminal.
constexpr std::string_view PositionRequest = "\x1b[6n";

// The door's folder: the example's intro screen, short outcome screens.
struct DoorDir : bench::ScratchFolder {
  DoorDir() : ScratchFolder("wardex-callers") {
    DoorFiles(bench::ReadWhole(fs::path(WARDEX_EXAMPLES_DIR) / "intro.ans"),
              std::string("\x1b[0;32m") + SuccessMark + "\r\n",
              std::string("\x1b[0;31m") + FailureMark + "\r\n");
  }
};

constexpr const char* Activator = "/usr/bin/systemd-socket-activate";
// wardex.socket's MaxConnections=.
constexpr int PackagedMaxConnections = 16;

// systemd-socket-activate accepting on the port, a child per connection
// with the connection on its stdin and stdout; its own lines and the
// children's stderr go to `log`.
struct Listener {
  pid_t pid = -1;
  std::uint16_t port = 0;
  fs::path log;

  Listener(const std::vector<std::string>& command, const fs::path& dir, fs::path logPath)
      : port(FreePort()), log(std::move(logPath)) {
    std::vector<std::string> argv{
        Activator,          "-l", "127.0.0.1:" + std::to_string(port), "-a", "--inetd", "-E",
        "WARDEX_LOG=stderr"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      const int null = open("/dev/null", O_RDWR);
      if (err < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (Slurp().find("Listening on") == std::string::npos) {
      if (Clock::now() > limit) throw std::runtime_error("systemd-socket-activate did not listen");
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  ~Listener() { Stop(); }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string Slurp() const { return bench::ReadWhole(log); }
};

// The processes systemd-socket-activate has started and not yet reaped.
// A process that ends while it is looked at is passed over.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<std::string> stat = bench::ReadProcFile(it->path() / "stat");
    if (!stat) continue;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) continue;
    std::istringstream rest(stat->substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// Kilobytes on a line of /proc/PID/smaps_rollup ("Pss:"), -1 when gone.
double RollupKb(pid_t pid, const std::string& key) {
  const std::optional<std::string> rollup =
      bench::ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!rollup) return -1;
  std::istringstream in(*rollup);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size());
  return -1;
}

// The packaged socket unit's limit, which systemd-socket-activate does not
// have: a door per connection on a loopback port, as Accept=yes starts
// them, but a connection that comes while MaxConnections doors run is
// refused, closed at once, as systemd does (systemd.socket(5): "they will
// be refused until at least one existing connection is terminated"). The
// doors' stderr goes to the log, and each door's exit code is kept by the
// caller's port.
class LimitedListener {
 public:
  LimitedListener(const std::vector<std::string>& command, const fs::path& dir, fs::path log,
                  int maxConnections)
      : log_(std::move(log)), max_(maxConnections) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 1024) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("the limited listener cannot listen");
    port = ntohs(a.sin_port);
    logFd_ = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (logFd_ < 0) throw std::runtime_error("no log for the limited listener");
    argv_ = command;
    dir_ = dir;
    thread_ = std::thread([this] { Serve(); });
  }
  ~LimitedListener() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    close(listen_);
    close(logFd_);
  }
  bool Idle() {
    std::lock_guard lock(mutex_);
    return running_.empty();
  }
  std::vector<pid_t> Running() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> out;
    for (const auto& [pid, port] : running_) out.push_back(pid);
    return out;
  }
  std::map<std::string, int> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  int Refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::string Slurp() const { return bench::ReadWhole(log_); }
  std::uint16_t port = 0;

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      poll(&p, 1, 5);
      Reap();
      for (;;) {
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        const int c = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_CLOEXEC);
        if (c < 0) break;
        std::lock_guard lock(mutex_);
        if (static_cast<int>(running_.size()) >= max_) {
          ++refused_;
          close(c);
          continue;
        }
        const pid_t pid = Start(c);
        close(c);
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        if (pid > 0) running_[pid] = address;
      }
    }
    Reap();
  }
  pid_t Start(int connection) {
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir_.c_str()) != 0) _exit(126);
    dup2(connection, 0);
    dup2(connection, 1);
    dup2(logFd_, 2);
    setenv("WARDEX_LOG", "stderr", 1);
    execv(args[0], args.data());
    _exit(127);
  }
  void Reap() {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      std::lock_guard lock(mutex_);
      const auto it = running_.find(pid);
      if (it == running_.end()) continue;
      codes_[it->second] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      running_.erase(it);
    }
  }

  fs::path log_;
  fs::path dir_;
  std::vector<std::string> argv_;
  int max_;
  int listen_ = -1;
  int logFd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<pid_t, std::string> running_;  // the caller's address
  std::map<std::string, int> codes_;
  int refused_ = 0;
  std::thread thread_;
};

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------------------
// The callers.

enum class Kind { Right, Wrong, HangUp, Cat };
enum class Step { Connecting, Prompt, Ready, Typing, Entered, Ending, Done, Failed, Redial };

constexpr std::uint8_t Iac = 255, Will = 251, Wont = 252, Do = 253, Dont = 254, Sb = 250, Se = 240;

struct Caller {
  Kind kind = Kind::Cat;
  int fd = -1;
  std::string address;  // the caller's own loopback address, one a door caller
  std::uint16_t localPort = 0;
  Step step = Step::Connecting;
  std::string got;  // what the caller read, telnet taken out
  int telnet = 0;   // 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 IAC in SB
  std::uint8_t verb = 0;
  std::size_t fieldClears = 0, clearsSearched = 0;
  std::size_t reports = 0, reportsSearched = 0;  // cursor reports asked for and answered
  Clock::time_point last{}, keySent{}, nextKey{}, done{};
  Clock::time_point promptAt{};  // when the first field clear came
  bool awaitingEcho = false;
  int typed = 0, tries = 0;
  int dials = 0;
  std::string why;  // what went wrong, for a failed caller
};

class Harness {
 public:
  // With redial, a door caller whose connection is closed before the door
  // has said anything dials again after a pause (a refused connection).
  Harness(int doorCallers, std::uint16_t doorPort, std::uint16_t catPort, bool redial)
      : doorPort_(doorPort),
        catPort_(catPort),
        redial_(redial),
        epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) throw std::runtime_error("epoll");
    static const Kind Quarter[] = {Kind::Right, Kind::Right, Kind::Wrong, Kind::HangUp};
    callers_.resize(2 * static_cast<std::size_t>(doorCallers));
    for (int i = 0; i < doorCallers; ++i) {
      Caller& c = callers_[static_cast<std::size_t>(i)];
      c.kind = Quarter[i % 4];
      // 127.0.0.0/8 is all loopback: each door caller has an address of its own.
      c.address = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    }
  }
  ~Harness() {
    for (Caller& c : callers_)
      if (c.fd >= 0) close(c.fd);
    close(epoll_);
  }

  // The cat callers first, each seen to echo; then every door caller at
  // once. The doors wait at the prompt until all of them are there (the
  // hook measures them), then all type, the cat callers with them.
  void Run(const std::function<void()>& allAtPrompt) {
    for (Caller& c : callers_)
      if (c.kind == Kind::Cat) Connect(c, catPort_);
    Loop([&] { return Count(Step::Ready, true) == Cats(); }, "cat never answered");
    start_ = Clock::now();
    for (Caller& c : callers_)
      if (c.kind != Kind::Cat) Connect(c, doorPort_);
    if (!redial_) {
      Loop([&] { return Count(Step::Ready, false) + Count(Step::Failed, false) == Doors(); },
           "the doors never all reached the prompt");
      // When the last field was drawn, not when the harness saw it quiet.
      Clock::time_point last = start_;
      for (const Caller& c : callers_)
        if (c.kind != Kind::Cat && c.step == Step::Ready) last = std::max(last, c.promptAt);
      atPrompt_ = last - start_;
      allAtPrompt();
    }
    typingFrom_ = Clock::now();
    std::mt19937 random(19);
    for (Caller& c : callers_) {
      c.nextKey = typingFrom_ + milliseconds(random() % 1000);
      if (c.step != Step::Ready && c.step != Step::Prompt) continue;
      // Limited doors: each caller types once its own door is ready.
      if (!redial_ || c.kind == Kind::Cat) c.step = Step::Typing;
    }
    Loop([&] { return Count(Step::Done, false) + Count(Step::Failed, false) == Doors(); },
         "the doors never all ended");
    served_ = lastDone_ - start_;
  }

  // The cat callers hang up: their cats end.
  void HangUpCats() {
    for (Caller& c : callers_)
      if (c.kind == Kind::Cat && c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
      }
  }

  const std::vector<Caller>& Callers() const { return callers_; }
  const std::vector<double>& DoorEchoMs() const { return doorEcho_; }
  const std::vector<double>& CatEchoMs() const { return catEcho_; }
  double ServedSeconds() const { return std::chrono::duration<double>(served_).count(); }
  double AtPromptSeconds() const { return std::chrono::duration<double>(atPrompt_).count(); }
  int Redials() const {
    int n = 0;
    for (const Caller& c : callers_) n += std::max(0, c.dials - 1);
    return n;
  }

 private:
  int Doors() const { return static_cast<int>(callers_.size()) / 2; }
  int Cats() const { return Doors(); }
  int Count(Step step, bool cats) const {
    return static_cast<int>(std::count_if(callers_.begin(), callers_.end(), [&](const Caller& c) {
      return (c.kind == Kind::Cat) == cats && c.step == step;
    }));
  }

  void Connect(Caller& c, std::uint16_t port) {
    ++c.dials;
    c.step = Step::Connecting;
    c.got.clear();
    c.telnet = 0;
    c.fieldClears = c.clearsSearched = c.reports = c.reportsSearched = 0;
    c.awaitingEcho = false;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (!c.address.empty()) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      inet_pton(AF_INET, c.address.c_str(), &own.sin_addr);
      if (bind(c.fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
        throw std::runtime_error("cannot bind to " + c.address);
    }
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    e.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
    c.last = Clock::now();
  }

  void Loop(const std::function<bool()>& over, const char* what) {
    const auto limit = Clock::now() + std::chrono::seconds(900);
    std::vector<epoll_event> events(callers_.size());
    while (!over()) {
      if (Clock::now() > limit) throw std::runtime_error(what);
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 2);
      const auto now = Clock::now();
      for (int i = 0; i < n; ++i) Event(*static_cast<Caller*>(events[i].data.ptr), events[i], now);
      for (Caller& c : callers_) Tick(c, Clock::now());
    }
  }

  void Event(Caller& c, const epoll_event& e, Clock::time_point now) {
    if (c.fd < 0) return;
    if (c.step == Step::Connecting && (e.events & EPOLLOUT)) {
      sockaddr_in a{};
      socklen_t n = sizeof a;
      getsockname(c.fd, reinterpret_cast<sockaddr*>(&a), &n);
      c.localPort = ntohs(a.sin_port);
      c.step = Step::Prompt;
      epoll_event in{};
      in.events = EPOLLIN | EPOLLRDHUP;
      in.data.ptr = &c;
      epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &in);
      if (c.kind == Kind::Cat) Send(c, "a");  // answered, the cat is there
    }
    if (!(e.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(c.fd, buffer, sizeof buffer);
      if (n > 0) {
        Received(c, std::string_view(buffer, static_cast<std::size_t>(n)), now);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      Ended(c, now, n < 0 ? std::strerror(errno) : "the door closed the connection");
      return;
    }
  }

  void Received(Caller& c, std::string_view bytes, Clock::time_point now) {
    c.last = now;
    if (c.awaitingEcho) {
      c.awaitingEcho = false;
      (c.kind == Kind::Cat ? catEcho_ : doorEcho_).push_back(Ms(now - c.keySent));
    }
    if (c.kind == Kind::Cat) {
      if (c.step == Step::Prompt) c.step = Step::Ready;
      return;
    }
    for (char ch : bytes) Telnet(c, static_cast<std::uint8_t>(ch));
    for (std::size_t at; (at = c.got.find(FieldClear, c.clearsSearched)) != std::string::npos;) {
      if (++c.fieldClears == 1) c.promptAt = now;
      c.clearsSearched = at + FieldClear.size();
    }
    // A UTF-8 terminal's answers to --charset=auto: the two-byte character
    // between the two requests took one column.
    for (std::size_t at;
         (at = c.got.find(PositionRequest, c.reportsSearched)) != std::string::npos;) {
      c.reportsSearched = at + PositionRequest.size();
      Send(c, ++c.reports == 1 ? "\x1b[1;1R" : "\x1b[1;2R");
    }
  }

  // Telnet out of the bytes; the door's offers answered, anything it asks
  // of the caller refused.
  void Telnet(Caller& c, std::uint8_t b) {
    switch (c.telnet) {
      case 0:
        if (b == Iac)
          c.telnet = 1;
        else
          c.got += static_cast<char>(b);
        return;
      case 1:
        if (b == Iac) {
          c.got += static_cast<char>(b);
          c.telnet = 0;
        } else if (b >= Will && b <= Dont) {
          c.verb = b;
          c.telnet = 2;
        } else {
          c.telnet = b == Sb ? 3 : 0;
        }
        return;
      case 2: {
        const char reply[] = {static_cast<char>(Iac),
                              static_cast<char>(c.verb == Will ? Do
                                                : c.verb == Do ? Wont
                                                               : 0),
                              static_cast<char>(b)};
        if (c.verb == Will || c.verb == Do) Send(c, std::string_view(reply, 3));
        c.telnet = 0;
        return;
      }
      case 3: c.telnet = b == Iac ? 4 : 3; return;
      case 4: c.telnet = b == Se ? 0 : 3; return;
    }
  }

  void Send(Caller& c, std::string_view bytes) {
    if (c.fd < 0) return;
    if (send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      Fail(c, "a send failed");
  }

  void Key(Caller& c, std::string_view key, Clock::time_point now) {
    c.keySent = now;
    c.awaitingEcho = true;
    Send(c, key);
  }

  void Ended(Caller& c, Clock::time_point now, const char* why) {
    close(c.fd);
    c.fd = -1;
    if (redial_ && c.kind != Kind::Cat && c.step == Step::Prompt && c.got.empty()) {
      c.step = Step::Redial;  // refused: dial again in a while
      c.nextKey = now + milliseconds(300 + rng_() % 1000);
      return;
    }
    if (c.step == Step::Ending) {
      c.step = Step::Done;
      c.done = lastDone_ = now;
    } else if (c.step != Step::Done) {
      Fail(c, why);
    }
  }

  void Fail(Caller& c, const std::string& why) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    if (c.step == Step::Failed || c.step == Step::Done) return;
    c.step = Step::Failed;
    c.why = why;
  }

  // Quiet for this long after a key's echo: a fade step is 20 ms.
  static constexpr milliseconds KeyQuiet{80};
  // Quiet for this long after the field is cleared: the door waits for a key.
  static constexpr milliseconds PromptQuiet{250};

  void Tick(Caller& c, Clock::time_point now) {
    if (c.step == Step::Redial && now >= c.nextKey) Connect(c, doorPort_);
    if (c.fd < 0) return;
    const auto quiet = now - c.last;
    if (c.kind == Kind::Cat) {
      if (c.step != Step::Typing || c.awaitingEcho || now < c.nextKey) return;
      Key(c, "a", now);
      c.nextKey = now + milliseconds(300 + rng_() % 1400);
      return;
    }
    switch (c.step) {
      case Step::Prompt:
        if (c.fieldClears >= 1 && quiet >= PromptQuiet)
          c.step = redial_ ? Step::Typing : Step::Ready;
        return;
      case Step::Typing: {
        if (c.awaitingEcho || quiet < KeyQuiet || now < c.nextKey) return;
        const std::string word = c.kind == Kind::Wrong ? WrongPassword : Password;
        if (c.kind == Kind::HangUp && c.typed == 3) {
          // In the middle of typing, the line goes.
          close(c.fd);
          c.fd = -1;
          c.step = Step::Done;
          c.done = lastDone_ = now;
          return;
        }
        if (c.typed < static_cast<int>(word.size())) {
          Key(c, std::string_view(&word[static_cast<std::size_t>(c.typed++)], 1), now);
          return;
        }
        Send(c, std::string_view("\r\0", 2));
        ++c.tries;
        c.step = Step::Entered;
        return;
      }
      case Step::Entered:
        if (c.kind == Kind::Right) {
          if (c.got.find(SuccessMark) == std::string::npos) return;
          Send(c, "k");
          c.step = Step::Ending;
        } else if (c.tries == 3) {
          c.step = Step::Ending;
        } else if (c.fieldClears == static_cast<std::size_t>(c.tries) + 1 && quiet >= PromptQuiet) {
          c.typed = 0;
          c.step = Step::Typing;
        }
        return;
      default: return;
    }
  }

  std::uint16_t doorPort_, catPort_;
  bool redial_;
  int epoll_;
  std::vector<Caller> callers_;
  std::vector<double> doorEcho_, catEcho_;
  std::mt19937 rng_{4711};
  Clock::time_point start_{}, typingFrom_{}, lastDone_{};
  Clock::duration served_{}, atPrompt_{};
};

// ---------------------------------------------------------------------------
// What the log says of each caller: its start and end lines (by the peer's
// port) and its exit code (systemd-socket-activate names the child's pid
// for each connection, and the code it died with).
struct Told {
  int starts = 0, ends = 0;
  std::string outcome;
  int code = -1;
};

// Each caller is told by its own address (a caller who dials again comes
// from the same one, on another port).
std::map<std::string, Told> ReadLog(const std::string& log) {
  std::map<std::string, Told> told;
  std::map<pid_t, std::string> addressOf;
  const std::regex connection(R"(^Connection from (127\.[0-9.]+):\d+ to )");
  const std::regex spawned(R"(^Spawned .* as PID (\d+)\.)");
  const std::regex died(R"(^Child (\d+) died with code (\d+))");
  const std::regex start(R"(^wardex: start: .*; peer (127\.[0-9.]+):\d+)");
  const std::regex end(R"(^wardex: end: ([^;]+); .*; peer (127\.[0-9.]+):\d+;)");
  std::istringstream in(log);
  std::string lastConnection;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, connection)) {
      lastConnection = m[1];
    } else if (std::regex_search(line, m, spawned)) {
      addressOf[std::stoi(m[1])] = lastConnection;
    } else if (std::regex_search(line, m, died)) {
      told[addressOf[std::stoi(m[1])]].code = std::stoi(m[2]);
    } else if (std::regex_search(line, m, start)) {
      ++told[m[1]].starts;
    } else if (std::regex_search(line, m, end)) {
      Told& t = told[m[2]];
      ++t.ends;
      t.outcome = m[1];
    }
  }
  return told;
}

struct Expected {
  const char* outcome;
  int code;
};

Expected ExpectedOf(Kind kind) {
  switch (kind) {
    case Kind::Right: return {"granted", 0};
    case Kind::Wrong: return {"denied", 2};
    default: return {"carrier lost", 255};
  }
}

void RaiseFileLimit(int needed) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur >= static_cast<rlim_t>(needed)) return;
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, static_cast<rlim_t>(needed));
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < static_cast<rlim_t>(needed))
    throw std::runtime_error("the descriptor limit is below " + std::to_string(needed));
}

// How the doors are served.
enum class Serving {
  Plain,     // systemd-socket-activate, no limit, line 1 of WARDEX.CFG
  Packaged,  // MaxConnections=16, --charset=auto, --password-hash
};

struct Outcome {
  int doors = 0;
  int right = 0;
  int failed = 0;
  std::string firstWrong;
  std::vector<double> doorEcho, catEcho, pss, rss;
  double doorsCpu = 0, catsCpu = 0, served = 0, atPrompt = 0;
  int refused = 0, redials = 0;
};

// The hash line for the password, as `wardex --hash-password` prints it for
// a line of stdin.
std::string HashLine(const fs::path& dir) {
  const std::string command = std::string(WARDEX_BINARY) + " --hash-password";
  const fs::path out = dir / "hash.out";
  const std::string shell =
      "printf '%s\\n' " + std::string(Password) + " | " + command + " > " + out.string();
  if (std::system(shell.c_str()) != 0) throw std::runtime_error("wardex --hash-password failed");
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  if (line.empty()) throw std::runtime_error("wardex --hash-password printed no hash");
  return line;
}

Outcome Serve(int doors, Serving serving) {
  Outcome o;
  o.doors = doors;
  RaiseFileLimit(2 * doors + 64);
  DoorDir dir;
  std::vector<std::string> command{WARDEX_BINARY, "--stdio", "--telnet"};
  if (serving == Serving::Packaged) {
    dir.Write("PASSWORD.HASH", HashLine(dir.dir) + "\n");
    fs::permissions(dir.dir / "PASSWORD.HASH", fs::perms::owner_read | fs::perms::owner_write);
    command.push_back("--charset=auto");
    command.push_back("--password-hash=PASSWORD.HASH");
  }
  const double cpuBefore = ChildrenCpuSeconds();
  std::optional<Listener> door;
  std::optional<LimitedListener> limited;
  if (serving == Serving::Plain)
    door.emplace(command, dir.dir, dir.dir / "door.log");
  else
    limited.emplace(command, dir.dir, dir.dir / "door.log", PackagedMaxConnections);
  Listener cat({"/bin/cat"}, dir.dir, dir.dir / "cat.log");
  Harness harness(doors, door ? door->port : limited->port, cat.port, serving == Serving::Packaged);
  harness.Run([&] {
    for (pid_t p : ChildrenOf(door->pid)) {
      const double pss = RollupKb(p, "Pss:"), rss = RollupKb(p, "Rss:");
      if (pss < 0 || rss < 0) continue;  // ended meanwhile
      o.pss.push_back(pss);
      o.rss.push_back(rss);
    }
  });
  // Every door ends on its own (the turned-away after their last pause).
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while ((door ? !ChildrenOf(door->pid).empty() : !limited->Idle()) && Clock::now() < limit)
    std::this_thread::sleep_for(milliseconds(50));
  std::this_thread::sleep_for(milliseconds(200));  // the last "died" lines
  if (door) door->Stop();
  if (limited) limited->Stop();
  o.doorsCpu = ChildrenCpuSeconds() - cpuBefore;
  const double catsCpuBefore = ChildrenCpuSeconds();
  harness.HangUpCats();
  const auto catLimit = Clock::now() + std::chrono::seconds(10);
  while (!ChildrenOf(cat.pid).empty() && Clock::now() < catLimit)
    std::this_thread::sleep_for(milliseconds(20));
  cat.Stop();
  o.catsCpu = ChildrenCpuSeconds() - catsCpuBefore;

  std::map<std::string, Told> told = ReadLog(door ? door->Slurp() : limited->Slurp());
  if (limited) {
    for (const auto& [address, code] : limited->Codes()) told[address].code = code;
    o.refused = limited->Refused();
  }
  for (const Caller& c : harness.Callers()) {
    if (c.kind == Kind::Cat) continue;
    if (c.step == Step::Failed) {
      ++o.failed;
      if (o.firstWrong.empty()) o.firstWrong = "a caller failed: " + c.why;
      continue;
    }
    const auto t = told.find(c.address);
    const Expected want = ExpectedOf(c.kind);
    if (t != told.end() && t->second.starts == 1 && t->second.ends == 1 &&
        t->second.outcome == want.outcome && t->second.code == want.code) {
      ++o.right;
    } else if (o.firstWrong.empty()) {
      o.firstWrong =
          c.address + ": want " + want.outcome + "/" + std::to_string(want.code) +
          (t == told.end() ? std::string(", not in the log")
                           : ", got " + t->second.outcome + "/" + std::to_string(t->second.code) +
                                 " (" + std::to_string(t->second.starts) + " starts, " +
                                 std::to_string(t->second.ends) + " ends)");
    }
  }
  o.doorEcho = harness.DoorEchoMs();
  o.catEcho = harness.CatEchoMs();
  o.served = harness.ServedSeconds();
  o.atPrompt = harness.AtPromptSeconds();
  o.redials = harness.Redials();
  return o;
}

// The few callers whose run is the reference for the times: what the
// script's own pacing (keys, pauses, the door's fades and delays) takes.
constexpr int FewCallers = 12;

void AddFigures(const Outcome& o, const Outcome& few, const std::string& how) {
  const std::string n = std::to_string(o.doors);
  const double doorP99 = Quantile(o.doorEcho, 0.99);
  const double catP99 = Quantile(o.catEcho, 0.99);
  figures.push_back(
      {n + " telnet callers at once" + how + ", outcomes right in the log lines and exit codes",
       std::to_string(o.right) + " of " + n +
           (o.firstWrong.empty() ? "" : " (" + o.firstWrong + ")"),
       "-", "all, none lost", o.right == o.doors});
  figures.push_back({"first echo byte after a key" + how + ", p99 ms (" +
                         std::to_string(o.doorEcho.size()) + " door keys, " +
                         std::to_string(o.catEcho.size()) + " cat keys)",
                     Fixed(doorP99, 2) + " (median " + Fixed(Quantile(o.doorEcho, 0.5), 2) + ")",
                     "cat under the same load: " + Fixed(catP99, 2) + " (median " +
                         Fixed(Quantile(o.catEcho, 0.5), 2) + ")",
                     "<= 2x cat (" + Fixed(2 * catP99, 2) + ")", doorP99 <= 2 * catP99});
  figures.push_back({"CPU of all " + n + " doors" + how + ", s (per call, ms)",
                     Fixed(o.doorsCpu, 2) + " (" + Fixed(o.doorsCpu / o.doors * 1000, 1) + ")",
                     n + " cats: " + Fixed(o.catsCpu, 2) + "; " + std::to_string(few.doors) +
                         " doors alone: " + Fixed(few.doorsCpu / few.doors * 1000, 1) + " a call",
                     "-", true});
  figures.push_back(
      {"time to serve all " + n + " callers" + how + ", s (the load's part)",
       Fixed(o.served, 2) + " (" + Fixed(o.served - few.served, 2) + " more than " +
           std::to_string(few.doors) + " alone" +
           (o.refused > 0 ? "; " + std::to_string(o.refused) + " connections refused, " +
                                std::to_string(o.redials) + " dialled again"
                          : "") +
           ")",
       std::to_string(few.doors) + " callers alone, the script's own pace: " + Fixed(few.served, 2),
       "-", true});
}

void BM_ManyCallersAtOnce(benchmark::State& state) {
  for (auto _ : state) try {
      if (access(Activator, X_OK) != 0)
        throw std::runtime_error(std::string(Activator) + " is not installed (systemd)");
      const int doors = Callers();
      const Outcome few = Serve(FewCallers, Serving::Plain);
      const Outcome many = Serve(doors, Serving::Plain);
      const Outcome packaged = Serve(doors, Serving::Packaged);
      state.counters["outcomes_right"] = many.right;
      state.counters["packaged_outcomes_right"] = packaged.right;
      state.counters["door_echo_p99_ms"] = Quantile(many.doorEcho, 0.99);
      state.counters["doors_cpu_s"] = many.doorsCpu;
      state.counters["packaged_doors_cpu_s"] = packaged.doorsCpu;
      state.counters["served_s"] = many.served;
      state.counters["at_prompt_s"] = many.atPrompt;
      const std::string n = std::to_string(doors);
      AddFigures(many, few, "");
      const double pssMedian = Quantile(many.pss, 0.5), pssMax = Quantile(many.pss, 1.0);
      figures.push_back({"PSS per door, KiB, all " + n + " at the prompt (" +
                             std::to_string(many.pss.size()) + " measured)",
                         "median " + Fixed(pssMedian, 0) + ", max " + Fixed(pssMax, 0),
                         "RSS median " + Fixed(Quantile(many.rss, 0.5), 0), "< 1024",
                         many.pss.size() == static_cast<std::size_t>(doors) && pssMax < 1024});
      figures.push_back({"all " + n + " at the prompt (the last field drawn), s (the load's part)",
                         Fixed(many.atPrompt, 3) + " (" + Fixed(many.atPrompt - few.atPrompt, 3) +
                             " more than " + std::to_string(few.doors) + " alone)",
                         std::to_string(few.doors) + " callers alone: " + Fixed(few.atPrompt, 3),
                         "-", true});
      AddFigures(packaged, few,
                 " as packaged (MaxConnections=16, --charset=auto, --password-hash)");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ManyCallersAtOnce)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv);
}
