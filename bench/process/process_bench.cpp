// The built door as a BBS runs it, measured from outside beside a reference
// measured in the same run: a waiting door's wakeups and processor time
// against cat's; the art to a caller reading flat out on a Unix socket and
// on a pty, the door's processor time per art byte against cat's on the
// same kind of line (CP437, UTF-8 and telnet callers, headless and with an
// operator's screen); the system calls per echoed key; the time from fork
// to the status bar on the terminal against a tiny tty program (in C and in
// C++ built as the door is); and the first echo byte after a key against a
// cat round trip.
//
// Each figure is one benchmark run once; its counters hold the door's
// figure, the reference and the target. A table of them all ends the run.
// WARDEX_BENCH_WINDOW sets the seconds the waiting doors are watched (61).
// WARDEX_BENCH_BASELINE names another build of the door (the one before a
// change) whose art figures are measured in the same rounds, beside.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "harness.h"
#include "line/utf8_output.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

double SecondsSince(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

double WindowSeconds() {
  const char* w = std::getenv("WARDEX_BENCH_WINDOW");
  const double s = w ? std::atof(w) : 0;
  return s > 0 ? s : 61.0;
}

// ---------------------------------------------------------------------------
// The figures, for the table at the end.

using bench::figures;
using bench::Fixed;

using bench::Median;
using bench::Spread;

// ---------------------------------------------------------------------------
// Pseudo-terminals and processes.

struct Pty {
  int master = -1;
  std::string slave;
  int hold = -1;  // the slave kept open here, so that the master never hangs up
};

// A pty with a raw slave side and an 80x25 window; the master is
// non-blocking. The slave stays open here too: without it, the master
// reports a hang-up until the program under test opens its side, and a
// poll on it would spin beside that program's start.
Pty OpenPty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (ptsname_r(p.master, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  p.slave = name;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(p.master, TIOCSWINSZ, &ws);
  const int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) throw std::runtime_error("cannot open " + p.slave);
  termios t{};
  tcgetattr(s, &t);
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  p.hold = s;
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return p;
}

void ClosePty(Pty& p) {
  if (p.master >= 0) close(p.master);
  if (p.hold >= 0) close(p.hold);
  p.master = p.hold = -1;
}

// What a child's standard descriptors are: a path opened for it ("" for
// /dev/null), or a descriptor of ours for both (a socket). A console path
// becomes its controlling terminal.
struct Stdio {
  std::string in, out;
  int both = -1;
};

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& dir, const Stdio& stdio) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid > 0) return pid;
  // The child: its own session, so that a tty it opens is its terminal.
  setsid();
  if (chdir(dir.c_str()) != 0) _exit(126);
  const auto path = [](const std::string& p) { return p.empty() ? "/dev/null" : p.c_str(); };
  const int in = stdio.both >= 0 ? stdio.both : open(path(stdio.in), O_RDWR);
  const int out = stdio.both >= 0                    ? stdio.both
                  : stdio.out == stdio.in && in >= 0 ? dup(in)
                                                     : open(path(stdio.out), O_RDWR);
  const int err = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  execv(args[0], args.data());
  _exit(127);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads whatever waits on the fds (non-blocking masters) for up to timeoutMs;
// returns the bytes read from each, appended to `got` when given.
std::size_t Pump(const std::vector<int>& fds, int timeoutMs,
                 std::vector<std::string>* got = nullptr) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  if (poll(p.data(), p.size(), timeoutMs) <= 0) return 0;
  std::size_t total = 0;
  char buffer[65536];
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!(p[i].revents & POLLIN)) continue;
    for (;;) {
      const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      if (got) (*got)[i].append(buffer, static_cast<std::size_t>(n));
    }
  }
  return total;
}

// Drains the fds until none has sent anything for quietMs (after at least
// one byte when bytesFirst), or limitMs have passed. True when they went
// quiet.
bool DrainUntilQuiet(const std::vector<int>& fds, int quietMs, int limitMs,
                     bool bytesFirst = false) {
  const auto start = Steady::now();
  auto last = start;
  bool any = !bytesFirst;
  while (SecondsSince(start) * 1000 < limitMs) {
    if (Pump(fds, 5) > 0) {
      any = true;
      last = Steady::now();
    } else if (any && SecondsSince(last) * 1000 >= quietMs) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The door's directory and how it is started.

const std::string& Binary() {
  static const std::string path = WARDEX_BINARY;
  return path;
}

// The screens of the collection, each up to its end mark, one after the
// other (and round again) until there are at least `size` bytes.
std::string ArtOf(std::size_t size) {
  std::vector<fs::path> files;
  if (!fs::is_directory(WARDEX_ANSI_ART_DIR))
    throw std::runtime_error("no ANSI art at " WARDEX_ANSI_ART_DIR);
  for (const auto& e : fs::recursive_directory_iterator(WARDEX_ANSI_ART_DIR)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (e.is_regular_file() && ext == ".ans") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no art in " WARDEX_ANSI_ART_DIR);
  std::string art;
  while (art.size() < size) {
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      s = s.substr(0, s.find('\x1a'));
      art += s;
      if (art.size() >= size) break;
    }
  }
  return art;
}

// The folder of the run: the door's files for the prompt, and folders of
// art inside it.
struct DoorDir : bench::ScratchFolder {
  DoorDir() : ScratchFolder("wardex-bench") {
    DoorFiles("\x1b[0m\x1b[2J\x1b[1;1H\x1b[1;33mWARDEX BENCH\x1b[0;37m\r\nSay the word.",
              "\x1b[0;32mWelcome.\r\n", "\x1b[0;31mDenied.\r\n");
  }
};

DoorDir& Dir() {
  static DoorDir d;
  return d;
}

// A door on the line pty, headless or with the console pty as its terminal.
pid_t StartDoor(const Pty& line, const Pty* console, const fs::path& dir,
                const std::string& charset = "cp437") {
  const Stdio stdio = console ? Stdio{console->slave, console->slave} : Stdio{};
  return Spawn({Binary(), "--charset=" + charset, "--device=" + line.slave, "2"}, dir, stdio);
}

// Starts the door and drains its line and terminal until it waits for a key.
pid_t StartWaitingDoor(const Pty& line, const Pty* console) {
  const pid_t pid = StartDoor(line, console, Dir().dir);
  std::vector<int> fds{line.master};
  if (console) fds.push_back(console->master);
  if (!DrainUntilQuiet(fds, 400, 10000, true)) throw std::runtime_error("the door never waited");
  return pid;
}

// ---------------------------------------------------------------------------
// What the kernel says about a process.

// A file of /proc; empty when the process ended meanwhile.
std::string Slurp(const fs::path& path) {
  return bench::ReadProcFile(path).value_or("");
}

struct Usage {
  std::uint64_t cpuNs = 0;     // time on a processor
  std::uint64_t switches = 0;  // context switches: each wakeup is one
};

Usage UsageOf(pid_t pid) {
  Usage u;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream sched(Slurp(task.path() / "schedstat"));
    std::uint64_t ns = 0;
    sched >> ns;
    u.cpuNs += ns;
    std::istringstream status(Slurp(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        u.switches += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return u;
}

Usage UsageOf(const std::vector<pid_t>& pids) {
  Usage all;
  for (pid_t p : pids) {
    const Usage u = UsageOf(p);
    all.cpuNs += u.cpuNs;
    all.switches += u.switches;
  }
  return all;
}

// A figure of processes that ended during their window would be no figure.
void ExpectRunning(const std::vector<pid_t>& pids) {
  for (pid_t p : pids)
    if (waitpid(p, nullptr, WNOHANG) != 0)
      throw std::runtime_error("a process ended while watched");
}

pid_t StartCat(const Pty& pty) {
  return Spawn({"/bin/cat"}, "/", Stdio{pty.slave, ""});
}

// ---------------------------------------------------------------------------
// The benchmarks.

// One waiting door on a pty line (headless, and with a console), and 200
// headless ones, beside a cat on a pty and 200 of them, all watched in the
// same window. The default window (61 s) holds one minute step of every
// door: the one deadline a waiting door has.
void BM_WaitingDoors(benchmark::State& state) {
  constexpr int Count = 200;
  for (auto _ : state) try {
      Pty line = OpenPty(), line2 = OpenPty(), console = OpenPty(), catPty = OpenPty();
      const pid_t headless = StartWaitingDoor(line, nullptr);
      const pid_t withConsole = StartWaitingDoor(line2, &console);
      const pid_t cat = StartCat(catPty);
      std::vector<Pty> lines, catPtys;
      std::vector<pid_t> doors, cats;
      for (int i = 0; i < Count; ++i) {
        lines.push_back(OpenPty());
        doors.push_back(StartDoor(lines.back(), nullptr, Dir().dir));
        catPtys.push_back(OpenPty());
        cats.push_back(StartCat(catPtys.back()));
      }
      std::vector<int> masters;
      for (const Pty& p : lines) masters.push_back(p.master);
      if (!DrainUntilQuiet(masters, 600, 30000, true))
        throw std::runtime_error("the doors never waited");

      const std::vector<std::vector<pid_t>> groups = {
          {headless}, {withConsole}, {cat}, doors, cats};
      std::vector<Usage> before;
      for (const auto& g : groups) before.push_back(UsageOf(g));
      const auto start = Steady::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
      const double took = SecondsSince(start);
      std::vector<double> wakeups, cpu;
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const Usage after = UsageOf(groups[i]);
        wakeups.push_back(static_cast<double>(after.switches - before[i].switches) / took);
        cpu.push_back(static_cast<double>(after.cpuNs - before[i].cpuNs) / (took * 1e9) * 100);
      }
      for (const auto& g : groups) ExpectRunning(g);

      for (const auto& g : groups)
        for (pid_t p : g) kill(p, SIGTERM);
      for (const auto& g : groups)
        for (pid_t p : g) Stop(p);
      for (Pty* p : {&line, &line2, &console, &catPty}) ClosePty(*p);
      for (Pty& p : lines) ClosePty(p);
      for (Pty& p : catPtys) ClosePty(p);

      state.counters["door_wakeups_per_s"] = wakeups[0];
      state.counters["door_console_wakeups_per_s"] = wakeups[1];
      state.counters["cat_wakeups_per_s"] = wakeups[2];
      state.counters["doors200_cpu_percent"] = cpu[3];
      state.counters["cats200_cpu_percent"] = cpu[4];
      state.counters["doors200_wakeups_per_s"] = wakeups[3];
      state.counters["cats200_wakeups_per_s"] = wakeups[4];
      const std::string window = Fixed(took, 1) + " s";
      figures.push_back(
          {"wakeups/s of one waiting door on a pty line, headless / console (" + window + ")",
           Fixed(wakeups[0], 3) + " / " + Fixed(wakeups[1], 3),
           "cat on a pty: " + Fixed(wakeups[2], 3), "<= 2",
           std::max(wakeups[0], wakeups[1]) <= 2.0});
      figures.push_back(
          {"200 waiting doors, CPU % of one core in all (" + window + ")",
           Fixed(cpu[3], 3) + " % (" + Fixed(wakeups[3], 2) + " wakeups/s)",
           "cat x 200: " + Fixed(cpu[4], 3) + " % (" + Fixed(wakeups[4], 2) + " wakeups/s)",
           "<= 1 %", cpu[3] <= 1.0});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_WaitingDoors)->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------
// The art to a caller reading flat out.

constexpr const char* Valgrind = "/usr/bin/valgrind";

// A folder of the run's whose WARDEX.CFG shows `art` as the intro.
struct ArtFolder {
  fs::path dir;
  ArtFolder(const std::string& name, const std::string& art) : dir(Dir().dir / name) {
    Dir().DoorFiles(art, "\x1b[0;32mWelcome.\r\n", "\x1b[0;31mDenied.\r\n", name);
  }
};

// The line kinds a caller is on.
enum class LineKind { Socket, Pty };

// One way of sending the art: the program, its line, what the caller's
// terminal takes, and whether an operator's screen watches.
struct Way {
  std::string name;
  LineKind line;
  bool cat = false;
  std::string charset = "cp437";
  bool telnet = false;
  bool console = false;
};

// How many bytes the line carries for the art, sent this way.
std::size_t LineBytes(const std::string& art, const Way& way) {
  if (way.cat) return art.size();
  std::string sent;
  if (way.charset == "utf8") {
    line::Utf8Encoder encoder;
    encoder.Encode(art, sent);
  } else {
    sent = art;
  }
  if (!way.telnet) return sent.size();
  return sent.size() + static_cast<std::size_t>(std::count(sent.begin(), sent.end(), '\xff'));
}

struct Sent {
  double cpuNs = 0;    // the program's processor time, start to end
  double seconds = 0;  // from the first byte to the art's last
};

// Ends the child and returns its processor time in ns (user and system).
double ReapCpuNs(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4");
  const auto ns = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Runs one program of the way on the art in folder (the art's line size
// `want`) and reads its line flat out until all has come; the operator's
// terminal, when there is one, is read alongside.
// Under callgrind (its output file given), the program is ended with
// SIGTERM and waited for, so that valgrind writes its count.
Sent SendArt(const std::string& binary, const Way& way, const fs::path& folder, std::size_t want,
             const std::string& callgrindOut = "") {
  int near = -1, far = -1;
  Pty line, console;
  if (way.line == LineKind::Socket) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    near = fds[0];
    far = fds[1];
    fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK);
  } else {
    line = OpenPty();
    far = line.master;
  }
  std::vector<std::string> argv;
  if (way.cat) {
    argv = {"/bin/cat", (folder / "INTRO.ANS").string()};
  } else {
    argv = {binary, "--charset=" + way.charset};
    if (way.telnet) argv.push_back("--telnet");
    if (way.console) {
      console = OpenPty();
      argv.push_back("--console=" + console.slave);
    }
    if (way.line == LineKind::Socket) {
      argv.push_back("--stdio");
    } else {
      argv.push_back("--device=" + line.slave);
      argv.push_back("2");
    }
  }
  if (!callgrindOut.empty())
    argv.insert(argv.begin(),
                {Valgrind, "--tool=callgrind", "--callgrind-out-file=" + callgrindOut});
  const pid_t pid = Spawn(argv, folder,
                          way.line == LineKind::Socket ? Stdio{"", "", near}
                          : way.cat                    ? Stdio{"", line.slave}
                                                       : Stdio{});
  if (near >= 0) close(near);
  std::vector<pollfd> watched{{far, POLLIN, 0}};
  if (way.console) watched.push_back({console.master, POLLIN, 0});
  const auto limit = Steady::now() + std::chrono::seconds(120);
  Steady::time_point first{}, last{};
  std::size_t lineBytes = 0;
  static char buffer[1 << 16];
  // One read a descriptor at a time, so that the first byte's time is the
  // first read's.
  while (lineBytes < want && Steady::now() < limit) {
    if (poll(watched.data(), watched.size(), 100) <= 0) continue;
    for (const pollfd& w : watched) {
      if ((w.revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = read(w.fd, buffer, sizeof buffer);
      if (n <= 0 || w.fd != far) continue;
      if (lineBytes == 0) first = Steady::now();
      lineBytes += static_cast<std::size_t>(n);
    }
  }
  last = Steady::now();
  std::vector<int> fds{far};
  if (way.console) fds.push_back(console.master);
  // What the door sends after the art (its prompt), then it waits.
  DrainUntilQuiet(fds, 100, 2000);
  if (!callgrindOut.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  const double cpu = callgrindOut.empty() ? ReapCpuNs(pid) : 0;
  if (way.line == LineKind::Socket) close(far);
  ClosePty(line);
  ClosePty(console);
  if (lineBytes < want) throw std::runtime_error(way.name + ": the art never arrived whole");
  return {cpu, std::chrono::duration<double>(last - first).count()};
}

// The instructions callgrind counted (its "summary:" line), or -1.
double CallgrindInstructions(const fs::path& out) {
  std::ifstream in(out);
  for (std::string row; std::getline(in, row);)
    if (row.rfind("summary:", 0) == 0) return std::atof(row.c_str() + 8);
  return -1;
}

// The build of the door named by WARDEX_BENCH_BASELINE, or "" for none.
std::string Baseline() {
  const char* named = std::getenv("WARDEX_BENCH_BASELINE");
  const std::string baseline = named ? named : "";
  if (!baseline.empty() && access(baseline.c_str(), X_OK) != 0)
    throw std::runtime_error("WARDEX_BENCH_BASELINE " + baseline + " cannot be run");
  return baseline;
}

// The art's figures of one way over the rounds: the processor time per art
// byte is the slope between a small and a large art (the start-up and the
// prompt cancel out), the rate the large art's.
struct WayFigures {
  std::vector<double> nsPerArtByte, artMBps;
};

void BM_ArtToACaller(benchmark::State& state) {
  for (auto _ : state) try {
      constexpr int Rounds = 3;
      const std::string large = ArtOf(16u << 20), small = ArtOf(1);
      const ArtFolder largeDir("art-large", large), smallDir("art-small", small);
      const std::vector<Way> ways = {
          {"cat, socket", LineKind::Socket, true},
          {"CP437, socket", LineKind::Socket},
          {"UTF-8, socket", LineKind::Socket, false, "utf8"},
          {"telnet, socket", LineKind::Socket, false, "cp437", true},
          {"CP437 with a screen, socket", LineKind::Socket, false, "cp437", false, true},
          {"UTF-8 with a screen, socket", LineKind::Socket, false, "utf8", false, true},
          {"cat, pty", LineKind::Pty, true},
          {"CP437, pty", LineKind::Pty},
          {"UTF-8, pty", LineKind::Pty, false, "utf8"},
      };
      const std::string baseline = Baseline();
      std::vector<WayFigures> door(ways.size()), before(ways.size());
      // Rounds of every way in turn, so that each meets the machine's load
      // as the others do.
      for (int round = 0; round < Rounds; ++round) {
        for (std::size_t w = 0; w < ways.size(); ++w) {
          for (int which = 0; which < (baseline.empty() || ways[w].cat ? 1 : 2); ++which) {
            const std::string& binary = which == 0 ? Binary() : baseline;
            const Sent l = SendArt(binary, ways[w], largeDir.dir, LineBytes(large, ways[w]));
            const Sent s = SendArt(binary, ways[w], smallDir.dir, LineBytes(small, ways[w]));
            WayFigures& f = (which == 0 ? door : before)[w];
            f.nsPerArtByte.push_back((l.cpuNs - s.cpuNs) /
                                     static_cast<double>(large.size() - small.size()));
            f.artMBps.push_back(static_cast<double>(large.size()) / l.seconds / 1e6);
          }
        }
      }
      const auto ns = [&](std::size_t w) { return Median(door[w].nsPerArtByte); };
      const auto was = [&](std::size_t w) {
        return baseline.empty() ? std::string() : "; before: " + Spread(before[w].nsPerArtByte, 2);
      };
      state.counters["cp437_socket_ns"] = ns(1);
      state.counters["utf8_socket_ns"] = ns(2);
      state.counters["telnet_socket_ns"] = ns(3);
      state.counters["cat_socket_ns"] = ns(0);
      const std::string of = " (median (min-max) of " + std::to_string(Rounds) + ", " +
                             std::to_string(large.size()) + " art bytes)";
      struct Target {
        std::size_t way;
        double ns;  // 0: none
      };
      for (const Target t : {Target{1, 4.0}, Target{2, 6.0}, Target{3, 0}}) {
        figures.push_back(
            {"door CPU per art byte, ns, headless, " + ways[t.way].name + of,
             Spread(door[t.way].nsPerArtByte, 2),
             "cat on the same kind of socket: " + Spread(door[0].nsPerArtByte, 2) + was(t.way),
             t.ns > 0 ? "<= " + Fixed(t.ns, 0) : "-", t.ns == 0 || ns(t.way) <= t.ns});
      }
      for (const std::size_t w : {std::size_t{4}, std::size_t{5}}) {
        const std::size_t headless = w == 4 ? 1 : 2;
        figures.push_back(
            {"door CPU per art byte, ns, " + ways[w].name + of,
             Spread(door[w].nsPerArtByte, 2) + " (" + Fixed(ns(w) / ns(headless), 2) +
                 "x headless)",
             "headless, same rounds: " + Spread(door[headless].nsPerArtByte, 2) + was(w),
             "<= 2x headless", ns(w) <= 2 * ns(headless)});
      }
      for (const std::size_t w : {std::size_t{7}, std::size_t{8}}) {
        figures.push_back({"door CPU per art byte, ns, headless, " + ways[w].name + of,
                           Spread(door[w].nsPerArtByte, 2),
                           "cat on a pty: " + Spread(door[6].nsPerArtByte, 2) + was(w), "-", true});
      }
      figures.push_back(
          {"art to a caller reading flat out, MB/s of art, CP437 headless, socket / pty",
           Spread(door[1].artMBps, 1) + " / " + Spread(door[7].artMBps, 1),
           "cat: " + Spread(door[0].artMBps, 1) + " / " + Spread(door[6].artMBps, 1), "-", true});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ArtToACaller)->Iterations(1)->Unit(benchmark::kSecond);

// The same art counted in instructions (callgrind), which the machine's
// load does not move: the door's user-space instructions per art byte,
// the slope between a small and a 4 MiB art, headless on a Unix socket,
// beside cat's counted the same way.
void BM_ArtInstructionsPerArtByte(benchmark::State& state) {
  for (auto _ : state) try {
      if (access(Valgrind, X_OK) != 0)
        throw std::runtime_error(std::string(Valgrind) + " is not installed (valgrind)");
      const std::string large = ArtOf(4u << 20), small = ArtOf(1);
      const ArtFolder largeDir("art-large-4m", large), smallDir("art-small", small);
      const std::vector<Way> ways = {
          {"cat", LineKind::Socket, true},
          {"CP437", LineKind::Socket},
          {"UTF-8", LineKind::Socket, false, "utf8"},
          {"telnet", LineKind::Socket, false, "cp437", true},
      };
      const std::string baseline = Baseline();
      const fs::path out = Dir().dir / "callgrind.out";
      const auto count = [&](const std::string& binary, const Way& way) {
        double n[2];
        for (int i = 0; i < 2; ++i) {
          const std::string& art = i == 0 ? large : small;
          SendArt(binary, way, (i == 0 ? largeDir : smallDir).dir, LineBytes(art, way),
                  out.string());
          n[i] = CallgrindInstructions(out);
          if (n[i] < 0) throw std::runtime_error("callgrind gave no count for " + way.name);
        }
        return (n[0] - n[1]) / static_cast<double>(large.size() - small.size());
      };
      const double cat = count(Binary(), ways[0]);
      for (std::size_t w = 1; w < ways.size(); ++w) {
        const double door = count(Binary(), ways[w]);
        state.counters[ways[w].name + "_instructions"] = door;
        const std::string before =
            baseline.empty() ? "" : "; before: " + Fixed(count(baseline, ways[w]), 2);
        figures.push_back({"door instructions per art byte (callgrind, user space), headless, " +
                               ways[w].name + ", socket",
                           Fixed(door, 2),
                           "cat on the same kind of socket: " + Fixed(cat, 2) + before, "-", true});
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ArtInstructionsPerArtByte)->Iterations(1)->Unit(benchmark::kSecond);

double RealNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sends one key to the line and waits for its first echo byte; then drains
// until the echo is over (quiet for quietMs). Returns the first byte's delay
// in seconds, or -1 when none came.
double TypeKey(const Pty& line, const Pty* console, char key, int quietMs) {
  std::vector<int> fds{line.master};
  if (console) fds.push_back(console->master);
  std::vector<std::string> got(fds.size());
  const auto sent = Steady::now();
  if (write(line.master, &key, 1) != 1) return -1;
  double delay = -1;
  const auto limit = sent + std::chrono::seconds(2);
  while (got[0].empty() && Steady::now() < limit) Pump(fds, 50, &got);
  if (!got[0].empty()) delay = SecondsSince(sent);
  DrainUntilQuiet(fds, quietMs, 2000);
  return delay;
}

// The keys typed: a full field of characters, then as many backspaces.
constexpr int FieldWidth = 10;
char KeyAt(int i) {
  return (i / FieldWidth) % 2 == 0 ? 'a' : '\b';
}

// System calls of a traced door per key, in the intervals between the keys:
// the median for the typed characters and for the backspaces.
struct SyscallsPerKey {
  double character = 0, backspace = 0;
};

constexpr const char* Strace = "/usr/bin/strace";

SyscallsPerKey CountSyscalls(bool withConsole) {
  Pty line = OpenPty(), console = OpenPty();
  const Pty* c = withConsole ? &console : nullptr;
  const pid_t door = StartWaitingDoor(line, c);
  if (access(Strace, X_OK) != 0)
    throw std::runtime_error(std::string(Strace) + " is not installed");
  const fs::path trace = Dir().dir / "trace.txt";
  const pid_t strace = Spawn(
      {"/usr/bin/strace", "-f", "-ttt", "-qq", "-o", trace.string(), "-p", std::to_string(door)},
      "/", Stdio{});
  // Wait until the trace has begun (the door's idle wait shows up).
  std::this_thread::sleep_for(milliseconds(500));
  constexpr int Keys = 4 * FieldWidth;
  std::vector<double> marks;
  for (int i = 0; i < Keys; ++i) {
    marks.push_back(RealNow());
    TypeKey(line, c, KeyAt(i), 40);
  }
  marks.push_back(RealNow());
  kill(strace, SIGINT);
  waitpid(strace, nullptr, 0);
  Stop(door);
  ClosePty(line);
  ClosePty(console);

  std::vector<int> counts(Keys, 0);
  std::ifstream in(trace);
  for (std::string row; std::getline(in, row);) {
    std::istringstream fields(row);
    std::string pid, stamp, call;
    fields >> pid >> stamp;
    std::getline(fields, call);
    if (call.find("resumed>") != std::string::npos || call.find("--- ") != std::string::npos ||
        call.find("+++ ") != std::string::npos)
      continue;
    const double t = std::atof(stamp.c_str());
    for (int i = 0; i < Keys; ++i)
      if (t >= marks[i] && t < marks[i + 1]) ++counts[i];
  }
  if (std::all_of(counts.begin(), counts.end(), [](int n) { return n == 0; }))
    throw std::runtime_error("strace saw no system call");
  auto median = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
  };
  std::vector<int> chars, backs;
  // The first key of each kind after a change of kind is counted too: the
  // door cannot tell.
  for (int i = 0; i < Keys; ++i) (KeyAt(i) == 'a' ? chars : backs).push_back(counts[i]);
  return {median(chars), median(backs)};
}

void BM_SyscallsPerEchoedKey(benchmark::State& state) {
  for (auto _ : state) try {
      const SyscallsPerKey headless = CountSyscalls(false);
      const SyscallsPerKey console = CountSyscalls(true);
      state.counters["headless_char"] = headless.character;
      state.counters["headless_backspace"] = headless.backspace;
      state.counters["console_char"] = console.character;
      state.counters["console_backspace"] = console.backspace;
      const double worst =
          std::max({headless.character, headless.backspace, console.character, console.backspace});
      figures.push_back({"syscalls per echoed key (headless / console; character, backspace)",
                         Fixed(headless.character, 0) + ", " + Fixed(headless.backspace, 0) +
                             " / " + Fixed(console.character, 0) + ", " +
                             Fixed(console.backspace, 0),
                         "-", "<= 12", worst <= 12});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_SyscallsPerEchoedKey)->Iterations(1)->Unit(benchmark::kSecond);

// From fork to the status bar's time field (its "TL=5") on the terminal, for a program
// started with the console pty as its terminal.
double ForkToBar(const std::vector<std::string>& argv, const fs::path& dir, bool lineFirst) {
  Pty console = OpenPty(), line = OpenPty();
  std::vector<std::string> args = argv;
  if (lineFirst) args.insert(args.begin() + 1, "--device=" + line.slave);
  const auto start = Steady::now();
  const pid_t pid = Spawn(args, dir, Stdio{console.slave, console.slave});
  std::vector<int> fds{console.master, line.master};
  std::vector<std::string> got(2);
  double took = -1;
  const auto limit = start + std::chrono::seconds(5);
  while (Steady::now() < limit) {
    Pump(fds, 50, &got);
    if (got[0].find("TL=5") != std::string::npos) {
      took = SecondsSince(start);
      break;
    }
  }
  Stop(pid);
  ClosePty(console);
  ClosePty(line);
  if (took < 0) throw std::runtime_error("no status bar from " + argv[0]);
  return took;
}

// The tiny program in C, and in C++ built as the door is (libstdc++ shared),
// taking turns with the door. The C++ one is the fair reference: the door
// loads the same runtime.
void BM_ForkToStatusBar(benchmark::State& state) {
  constexpr int Runs = 21;
  for (auto _ : state) try {
      std::vector<double> door, tiny, tinyCxx;
      for (int i = 0; i < Runs; ++i) {
        door.push_back(ForkToBar({Binary(), "2"}, Dir().dir, true));
        tiny.push_back(ForkToBar({WARDEX_TINY_TTY, "/dev/tty"}, Dir().dir, false));
        tinyCxx.push_back(ForkToBar({WARDEX_TINY_TTY_CXX, "/dev/tty"}, Dir().dir, false));
      }
      const double d = Median(door) * 1e3, t = Median(tiny) * 1e3, x = Median(tinyCxx) * 1e3;
      state.counters["door_ms"] = d;
      state.counters["tiny_tty_ms"] = t;
      state.counters["tiny_tty_cxx_ms"] = x;
      figures.push_back({"fork to the status bar on the terminal, ms (median of 21)", Fixed(d, 2),
                         "tiny tty program: C " + Fixed(t, 2) + ", C++ " + Fixed(x, 2),
                         "<= 2x the tiny C++ program (" + Fixed(2 * x, 2) + ")", d <= 2 * x});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ForkToStatusBar)->Iterations(1)->Unit(benchmark::kSecond);

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The door and cat take turns, key by key at the same pace, so that both
// meet the same load on the machine and the same idle gaps before a key.
void BM_FirstEchoByteAfterAKey(benchmark::State& state) {
  constexpr int Keys = 200;
  constexpr int GapMs = 30;  // longer than a step of the echo's fade
  for (auto _ : state) try {
      std::vector<double> door, cat;
      Pty line = OpenPty(), catPty = OpenPty();
      const pid_t doorPid = StartWaitingDoor(line, nullptr);
      const pid_t catPid = Spawn({"/bin/cat"}, "/", Stdio{catPty.slave, catPty.slave});
      std::this_thread::sleep_for(milliseconds(100));
      for (int i = 0; i < Keys; ++i) {
        const double d = TypeKey(line, nullptr, KeyAt(i), GapMs);
        if (d >= 0) door.push_back(d);
        const double c = TypeKey(catPty, nullptr, 'a', GapMs);
        if (c >= 0) cat.push_back(c);
      }
      Stop(doorPid);
      Stop(catPid);
      ClosePty(line);
      ClosePty(catPty);
      if (door.size() < Keys / 2 || cat.size() < Keys / 2)
        throw std::runtime_error("keys not echoed");
      const double d = P99(door) * 1e3, c = P99(cat) * 1e3;
      state.counters["door_p99_ms"] = d;
      state.counters["cat_p99_ms"] = c;
      state.counters["door_median_ms"] = Median(door) * 1e3;
      state.counters["cat_median_ms"] = Median(cat) * 1e3;
      figures.push_back(
          {"first echo byte after a key, p99 ms (" + std::to_string(door.size()) + " keys)",
           Fixed(d, 3) + " (median " + Fixed(Median(door) * 1e3, 3) + ")",
           "cat round trip: " + Fixed(c, 3) + " (median " + Fixed(Median(cat) * 1e3, 3) + ")",
           "< 1 ms", d < 1.0});
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_FirstEchoByteAfterAKey)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv);
}
