// Real ANSI art through the local emulator: bytes per second into the
// console's cells as the file display feeds it (in blocks), beside libvterm
// fed the same art; the bytes and write() calls the terminal mirror sends
// for it, beside tmux run on the same art with the same pauses (its
// client's bytes to its terminal); and the bytes a UTF-8 caller's line
// carries for it, beside iconv's CP437 to UTF-8 of the same art. The art is
// read once, each file up to its end mark as the file display passes it,
// and fed in the door's window (1, 1, 80, 24). A summary of the figures
// with their references ends the run; a figure whose input is missing (the
// art, libvterm, tmux, iconv) is told as not measured, and the run exits
// non-zero.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if WARDEX_HAVE_VTERM
#include <vterm.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/utf8_output.h"
#include "linux/linux_console.h"
#include "linux/waits.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "screen/console_device.h"
#include "terminal/terminal_frame.h"
#include "text/cp437.h"
#include "timing/clock.h"

namespace {

namespace fs = std::filesystem;

// A console device that shows nothing: the cost measured is the emulator's
// and the console's alone.
class NullConsole : public screen::ConsoleDevice {
 public:
  explicit NullConsole(bool headless = false) : headless_(headless) {}
  void Show(const screen::ConsoleView& view) override { benchmark::DoNotOptimize(view.cursorRow); }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  bool Headless() const override { return headless_; }

 private:
  bool headless_;
};

class SteadyClock : public timing::Clock {
 public:
  std::uint64_t NowMicros() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void Delay(unsigned) override {}
  void IdleWait(std::uint64_t) override {}
};

// Every screen of the collection, each up to its first 0x1A after the first
// byte.
const std::vector<std::string>& Screens() {
  static const std::vector<std::string> screens = [] {
    std::vector<fs::path> files;
    const fs::path root = WARDEX_ANSI_ART_DIR;
    if (fs::is_directory(root)) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".ans") files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      out.push_back(bytes.empty()
                        ? std::string("\x1a")
                        : bytes.substr(0, std::max<std::size_t>(1, bytes.find('\x1a', 1))));
    }
    return out;
  }();
  return screens;
}

// The whole collection end to end.
const std::string& Art() {
  static const std::string art = [] {
    std::string all;
    for (const std::string& s : Screens()) all += s;
    return all;
  }();
  return art;
}

// The emulator fresh in the door's window, as start-up leaves it for the
// dialogue; false, and the benchmark ended as not measured, with no art.
bool FreshEmulator(benchmark::State& state) {
  if (Art().empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return false;
  }
  screen::ResetConsoleState();
  screen::ResetAnsiState();
  screen::ConsoleInit();
  screen::ConsoleBreakCheck = false;
  screen::ConsoleSetWindow(1, 1, 80, 24);
  return true;
}

void FeedArt(benchmark::State& state) {
  const std::string& art = Art();
  if (!FreshEmulator(state)) return;
  for (auto _ : state) {
    for (char c : art) screen::AnsiFeed(static_cast<std::uint8_t>(c));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
  state.counters["art_bytes"] = static_cast<double>(art.size());
}

// A byte at a time, as the feed's byte form takes them.
void BM_AnsiFeedIntoCells(benchmark::State& state) {
  static NullConsole console;
  static SteadyClock clock;
  screen::InstallConsoleDevice(&console);
  timing::InstallClock(&clock);
  FeedArt(state);
}
BENCHMARK(BM_AnsiFeedIntoCells)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The feed as the file display makes it: each screen in blocks of the file
// reader's size, into the cells, or on a headless console (the cursor and
// the states alone).
void FeedArtInBlocks(benchmark::State& state, bool headless) {
  static NullConsole shown(false), none(true);
  static SteadyClock clock;
  screen::InstallConsoleDevice(headless ? &none : &shown);
  timing::InstallClock(&clock);
  const std::string& art = Art();
  if (!FreshEmulator(state)) return;
  constexpr std::size_t Block = 4096;
  for (auto _ : state) {
    for (const std::string& s : Screens())
      for (std::size_t at = 0; at < s.size(); at += Block)
        screen::AnsiFeed(std::string_view(s).substr(at, Block));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
}

void BM_AnsiFeedBlocksIntoCells(benchmark::State& state) {
  FeedArtInBlocks(state, false);
}
BENCHMARK(BM_AnsiFeedBlocksIntoCells)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_AnsiFeedBlocksHeadless(benchmark::State& state) {
  FeedArtInBlocks(state, true);
}
BENCHMARK(BM_AnsiFeedBlocksHeadless)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The terminal mirror: the Linux console device itself on a pseudo-terminal
// whose far end a thread reads flat out. Each screen of the collection is
// fed byte by byte as the door's file display feeds it, with a pause where
// the door pauses: after each screen (the door then waits), or after every
// byte (a line at a modem's pace, where every line write would wait).
class PtyMirror {
 public:
  PtyMirror() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(master_, TIOCSWINSZ, &size);
    reader_ = std::thread([this] {
      char buffer[65536];
      while (read(master_, buffer, sizeof buffer) > 0) {
      }
    });
    device_ = std::make_unique<screen::LinuxConsoleDevice>(slave_, slave_, slave_);
  }
  ~PtyMirror() {
    device_.reset();
    close(slave_);
    close(master_);
    if (reader_.joinable()) reader_.join();
  }
  screen::LinuxConsoleDevice* Device() { return device_.get(); }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::unique_ptr<screen::LinuxConsoleDevice> device_;
};

// The art as a UTF-8 caller's line carries it: the door's encoder over it,
// byte by byte as the line's transmit calls it.
double utf8PerArtByte = 0;

void BM_Utf8CallerEncodeArt(benchmark::State& state) {
  const std::string& art = Art();
  if (art.empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  std::size_t sent = 0;
  for (auto _ : state) {
    line::Utf8Encoder encoder;
    sent = 0;
    for (char c : art) sent += encoder.Encode(static_cast<std::uint8_t>(c)).size();
    benchmark::DoNotOptimize(sent);
  }
  utf8PerArtByte = static_cast<double>(sent) / static_cast<double>(art.size());
  state.counters["utf8_bytes_per_art_byte"] = utf8PerArtByte;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
}
BENCHMARK(BM_Utf8CallerEncodeArt)->Unit(benchmark::kMillisecond);

// The same in blocks, as the file display hands them to the line.
void BM_Utf8CallerEncodeArtInBlocks(benchmark::State& state) {
  const std::string& art = Art();
  if (art.empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  std::string out;
  for (auto _ : state) {
    line::Utf8Encoder encoder;
    for (std::size_t at = 0; at < art.size(); at += 16384) {
      out.clear();
      encoder.Encode(std::string_view(art).substr(at, 16384), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
}
BENCHMARK(BM_Utf8CallerEncodeArtInBlocks)->Unit(benchmark::kMillisecond);

struct MirrorFigures {
  double bytesPerArtByte = 0, writesPerArtByte = 0, writesPerPause = 0, dropped = 0;
};
MirrorFigures perScreen, perByte;

void MirrorArt(benchmark::State& state, bool pauseEveryByte, MirrorFigures& figures) {
  static SteadyClock clock;
  timing::InstallClock(&clock);
  PtyMirror pty;
  if (pty.Device() == nullptr || !pty.Device()->Showing()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  screen::InstallConsoleDevice(pty.Device());
  if (!FreshEmulator(state)) {
    screen::InstallConsoleDevice(nullptr);
    return;
  }
  timing::RunPauseHooks();
  const screen::LinuxConsoleDevice::Counts before = pty.Device()->Written();
  std::uint64_t pauses = 0;
  for (auto _ : state) {
    for (const std::string& art : Screens()) {
      if (pauseEveryByte) {
        for (char c : art) {
          screen::AnsiFeed(static_cast<std::uint8_t>(c));
          timing::RunPauseHooks();
        }
      } else {
        screen::AnsiFeed(art);  // as the file display feeds a screen that comes at once
      }
      timing::RunPauseHooks();
      pauses += pauseEveryByte ? art.size() + 1 : 1;
    }
  }
  const screen::LinuxConsoleDevice::Counts& after = pty.Device()->Written();
  const double artBytes =
      static_cast<double>(state.iterations()) * static_cast<double>(Art().size());
  figures.bytesPerArtByte = static_cast<double>(after.bytes - before.bytes) / artBytes;
  figures.writesPerArtByte = static_cast<double>(after.writes - before.writes) / artBytes;
  figures.writesPerPause =
      static_cast<double>(after.writes - before.writes) / static_cast<double>(pauses);
  figures.dropped = static_cast<double>(after.dropped - before.dropped);
  state.SetBytesProcessed(static_cast<std::int64_t>(artBytes));
  state.counters["terminal_bytes_per_art_byte"] = figures.bytesPerArtByte;
  state.counters["writes_per_art_byte"] = figures.writesPerArtByte;
  state.counters["writes_per_pause"] = figures.writesPerPause;
  state.counters["frames_dropped"] = figures.dropped;
  screen::InstallConsoleDevice(nullptr);
}

void BM_TerminalMirrorPauseAfterEachScreen(benchmark::State& state) {
  MirrorArt(state, false, perScreen);
}
BENCHMARK(BM_TerminalMirrorPauseAfterEachScreen)->Unit(benchmark::kMillisecond);

void BM_TerminalMirrorPauseAfterEachByte(benchmark::State& state) {
  MirrorArt(state, true, perByte);
}
BENCHMARK(BM_TerminalMirrorPauseAfterEachByte)->Unit(benchmark::kMillisecond)->Iterations(1);

// The mirror's reference: tmux, run on the same art with the same pauses.
// A pane of 80x25 (no status line) reads the art as a UTF-8 caller's line
// carries it (the door's encoder over it, so that tmux draws the picture
// the door's screen shows) from a FIFO the bench writes a screen at a time,
// each after tmux's client has been quiet for a while: the pause. What is
// counted is what tmux's client writes to its terminal, a pty of 80x25
// that the bench reads, TERM=xterm-256color, from the first screen's bytes
// on.
constexpr const char* Tmux = "/usr/bin/tmux";
constexpr int TmuxQuietMs = 40;

struct TmuxFigures {
  bool measured = false;
  double bytesPerArtByte = 0;
  std::uint64_t bytes = 0;
} tmuxPerScreen;

// Runs a program to its end, its output thrown away; true when it exited 0.
bool RunToEnd(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads fd (non-blocking) until it has been quiet for quietMs, at most
// limitMs; the bytes read.
std::uint64_t ReadUntilQuiet(int fd, int quietMs, int limitMs) {
  std::uint64_t bytes = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) return bytes;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return bytes;
    bytes += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

void BM_TmuxClientPauseAfterEachScreen(benchmark::State& state) {
  if (Art().empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  if (access(Tmux, X_OK) != 0) {
    state.SkipWithError("tmux is not installed (/usr/bin/tmux)");
    return;
  }
  for (auto _ : state) {
    char folder[] = "/tmp/wardex-tmux-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      state.SkipWithError("mkdtemp");
      return;
    }
    const std::string sock = std::string(folder) + "/socket";
    const std::string fifo = std::string(folder) + "/art";
    mkfifo(fifo.c_str(), 0600);
    const bool started =
        RunToEnd({Tmux, "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                  "-s", "art", "exec cat " + fifo, ";", "set-option", "-g", "status", "off"});
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t client = started ? forkpty(&master, nullptr, nullptr, &size) : -1;
    if (client == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl(Tmux, "tmux", "-S", sock.c_str(), "attach-session", "-t", "art", nullptr);
      _exit(127);
    }
    if (client < 0) {
      RunToEnd({Tmux, "-S", sock, "kill-server"});
      state.SkipWithError("tmux did not start");
      return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    ReadUntilQuiet(master, 300, 5000);                         // the client's first picture
    const int art = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // meets the pane's cat
    fcntl(art, F_SETFL, fcntl(art, F_GETFL) | O_NONBLOCK);
    line::Utf8Encoder encoder;
    std::uint64_t bytes = 0;
    char buffer[65536];
    for (const std::string& screen : Screens()) {
      std::string out;
      encoder.Encode(screen, out);
      for (std::size_t at = 0; at < out.size();) {
        pollfd p[2] = {{art, POLLOUT, 0}, {master, POLLIN, 0}};
        poll(p, 2, 1000);
        if (p[0].revents & POLLOUT) {
          const ssize_t n = write(art, out.data() + at, out.size() - at);
          if (n > 0) at += static_cast<std::size_t>(n);
        }
        if (p[1].revents & POLLIN) {
          const ssize_t n = read(master, buffer, sizeof buffer);
          if (n > 0) bytes += static_cast<std::uint64_t>(n);
        }
        if (p[0].revents & (POLLERR | POLLHUP)) break;
      }
      bytes += ReadUntilQuiet(master, TmuxQuietMs, 10000);  // the pause
    }
    close(art);
    RunToEnd({Tmux, "-S", sock, "kill-server"});
    ReadUntilQuiet(master, 100, 2000);
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
    close(master);
    std::error_code ec;
    fs::remove_all(folder, ec);
    tmuxPerScreen = {true, static_cast<double>(bytes) / static_cast<double>(Art().size()), bytes};
    state.counters["client_bytes_per_art_byte"] = tmuxPerScreen.bytesPerArtByte;
  }
}
BENCHMARK(BM_TmuxClientPauseAfterEachScreen)->Unit(benchmark::kSecond)->Iterations(1);

// The UTF-8 line's reference: iconv from CP437 to UTF-8 over the same art,
// bytes out per byte in; negative when iconv cannot be run.
double IconvUtf8PerArtByte() {
  constexpr const char* Iconv = "/usr/bin/iconv";
  if (Art().empty() || access(Iconv, X_OK) != 0) return -1;
  char path[] = "/tmp/wardex-iconv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path, std::ios::binary) << Art();
  const std::string out = std::string(path) + ".utf8";
  const std::string command =
      std::string(Iconv) + " -f CP437 -t UTF-8 " + path + " > " + out + " 2>/dev/null";
  const int status = std::system(command.c_str());
  std::error_code ec;
  const auto size = fs::file_size(out, ec);
  fs::remove(path, ec);
  fs::remove(out, ec);
  if (status != 0 || size == 0) return -1;
  return static_cast<double>(size) / static_cast<double>(Art().size());
}

// The reference emulator: libvterm with its screen layer, fed the same art
// in 4 KiB chunks.
#if WARDEX_HAVE_VTERM
void BM_LibvtermFeed(benchmark::State& state) {
  const std::string& art = Art();
  if (art.empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* vts = vterm_obtain_screen(vt);
  // Told of every changed cell, as the door's console device is told of
  // every change.
  static VTermScreenCallbacks callbacks{};
  callbacks.damage = [](VTermRect rect, void* user) {
    *static_cast<std::int64_t*>(user) +=
        (rect.end_row - rect.start_row) * (rect.end_col - rect.start_col);
    return 1;
  };
  std::int64_t damaged = 0;
  vterm_screen_set_callbacks(vts, &callbacks, &damaged);
  vterm_screen_reset(vts, 1);
  for (auto _ : state) {
    for (std::size_t at = 0; at < art.size(); at += 4096)
      vterm_input_write(vt, art.data() + at, std::min<std::size_t>(4096, art.size() - at));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(damaged);
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
}
BENCHMARK(BM_LibvtermFeed)->Unit(benchmark::kMillisecond)->Repetitions(5);
#endif

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Keeps the bytes per second of the feeds for the summary (the median of
// their repetitions) and the benchmarks that ended in an error.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred)
        errors.push_back(run.benchmark_name() + ": " + run.error_message);
      else
        ran.push_back(run.run_name.function_name);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          run.run_name.function_name == "BM_PasswordCheck")
        tries[run.run_name.args] = run.GetAdjustedRealTime();  // ms
      if (run.run_type != Run::RT_Iteration) continue;         // repetitions' aggregates
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_AnsiFeedBlocksIntoCells", 0) == 0) blocks.push_back(rate->second);
      if (name.rfind("BM_AnsiFeedIntoCells", 0) == 0) bytes.push_back(rate->second);
      if (name.rfind("BM_LibvtermFeed", 0) == 0) vterm.push_back(rate->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool Ran(const std::string& name) const {
    return std::find(ran.begin(), ran.end(), name) != ran.end();
  }
  std::vector<double> blocks, bytes, vterm;
  std::vector<std::string> errors, ran;
  std::map<std::string, double> tries;  // the hash's cost: the median try, ms
};

std::string Fixed(double v, int digits) {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", digits, v);
  return s;
}

// The spread of the repetitions: "median (min-max)".
std::string Spread(const std::vector<double>& v, double scale, int digits) {
  if (v.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return Fixed(Median(v) / scale, digits) + " (" + Fixed(*lo / scale, digits) + "-" +
         Fixed(*hi / scale, digits) + ")";
}

// Prints the figures beside their references; false when any could not be
// measured.
bool PrintSummary(const SummaryReporter& reporter) {
  bool all = reporter.errors.empty();
  const auto notMeasured = [&all](const char* figure, const std::string& why) {
    std::printf("  %s: NOT MEASURED: %s\n", figure, why.c_str());
    all = false;
  };
  const double mib = 1024.0 * 1024.0;
  std::printf("\nFigures and their references (%zu screens, %zu art bytes)\n", Screens().size(),
              Art().size());
  if (Art().empty()) {
    notMeasured("every figure of the art", "no ANSI art at " WARDEX_ANSI_ART_DIR);
    return false;
  }
  if (reporter.blocks.empty())
    notMeasured("AnsiFeed in 4 KiB blocks into the cells", "its benchmark did not run");
  else
    std::printf(
        "  AnsiFeed in 4 KiB blocks into the cells: %s MiB/s (median (min-max));"
        " a byte at a time: %s MiB/s\n",
        Spread(reporter.blocks, mib, 1).c_str(), Spread(reporter.bytes, mib, 1).c_str());
  if (reporter.vterm.empty()) {
    notMeasured("libvterm, 4 KiB chunks, the feed's reference",
                WARDEX_HAVE_VTERM ? "its benchmark did not run"
                                  : "libvterm-dev was not found at build time");
  } else {
    std::printf("  libvterm, 4 KiB chunks: %s MiB/s; ratio %.2f (target at least 2)\n",
                Spread(reporter.vterm, mib, 1).c_str(),
                Median(reporter.blocks) / Median(reporter.vterm));
  }
  const double iconv = IconvUtf8PerArtByte();
  if (reporter.Ran("BM_Utf8CallerEncodeArt"))
    std::printf("  a UTF-8 caller's line: %.3f bytes per art byte\n", utf8PerArtByte);
  else
    notMeasured("a UTF-8 caller's line", "its benchmark did not run");
  if (iconv < 0)
    notMeasured("iconv -f CP437 -t UTF-8, the UTF-8 line's reference", "iconv could not be run");
  else
    std::printf("  iconv -f CP437 -t UTF-8 of the same art: %.3f bytes per art byte\n", iconv);
  const auto mirror = [&](const char* how, const char* benchmark, const MirrorFigures& f) {
    if (!reporter.Ran(benchmark)) return notMeasured(how, "its benchmark did not run");
    std::printf(
        "  terminal, pause %s: %.2f bytes per art byte (target at most 2.0), "
        "%.4f write() per art byte, %.2f write() per pause, %.0f frames dropped\n",
        how, f.bytesPerArtByte, f.writesPerArtByte, f.writesPerPause, f.dropped);
  };
  mirror("after each screen", "BM_TerminalMirrorPauseAfterEachScreen", perScreen);
  if (tmuxPerScreen.measured)
    std::printf(
        "  tmux's client on the same art, pause after each screen: %.2f bytes per art byte"
        " (%llu bytes); the door's terminal %.2f of it\n",
        tmuxPerScreen.bytesPerArtByte, static_cast<unsigned long long>(tmuxPerScreen.bytes),
        perScreen.bytesPerArtByte / tmuxPerScreen.bytesPerArtByte);
  else
    notMeasured("tmux on the same art, the terminal's reference", "tmux did not run");
  mirror("after each byte (a modem's pace)", "BM_TerminalMirrorPauseAfterEachByte", perByte);
  std::printf(
      "  (no reference for the pause after each byte: tmux at a byte's pace was not run)\n");
  if (reporter.tries.count("0") == 0)
    notMeasured("one try against the hash", "its benchmark did not run");
  else
    std::printf(
        "  one try against a yescrypt hash, the median: %.1f ms at the default cost;"
        " dearer, the reference: %.1f ms (count 6), %.1f ms (count 7)\n",
        reporter.tries.at("0"), reporter.tries.count("6") ? reporter.tries.at("6") : 0.0,
        reporter.tries.count("7") ? reporter.tries.at("7") : 0.0);
  for (const std::string& e : reporter.errors) std::printf("NOT MEASURED: %s\n", e.c_str());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of the feeds interleaved, so that the door's emulator
  // and its reference see the same load on a shared machine; a flag given
  // on the command line overrides this one.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool measured = PrintSummary(reporter);
  benchmark::Shutdown();
  return measured ? 0 : 1;
}
