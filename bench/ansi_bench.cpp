// Real ANSI art through the local emulator: bytes per second into the
// console's cells, beside libvterm fed the same art; and the bytes and
// write() calls the terminal mirror sends for it, beside the art's own
// UTF-8 size. The art is read once, each file up to its end mark as the
// file display passes it, and fed in the door's window (1, 1, 80, 24). A
// summary of the figures with their references ends the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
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

void FeedArt(benchmark::State& state) {
  const std::string& art = Art();
  if (art.empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  screen::ResetConsoleState();
  screen::ResetAnsiState();
  screen::ConsoleInit();
  screen::ConsoleBreakCheck = false;  // as start-up leaves it for the dialogue
  screen::ConsoleSetWindow(1, 1, 80, 24);
  for (auto _ : state) {
    for (char c : art) screen::AnsiFeed(static_cast<std::uint8_t>(c));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(art.size()));
  state.counters["art_bytes"] = static_cast<double>(art.size());
}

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
  if (art.empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  screen::ResetConsoleState();
  screen::ResetAnsiState();
  screen::ConsoleInit();
  screen::ConsoleBreakCheck = false;
  screen::ConsoleSetWindow(1, 1, 80, 24);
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

// The art as UTF-8, the size a terminal multiplexer sends it in: each CP437
// byte from 128 up as its character, everything else a byte.
double ArtUtf8PerArtByte() {
  std::size_t utf8 = 0;
  for (char c : Art()) {
    std::string out;
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 128) {
      ++utf8;
    } else {
      text::AppendUtf8(out, text::Cp437ToUnicode(b));
      utf8 += out.size();
    }
  }
  return static_cast<double>(utf8) / static_cast<double>(Art().size());
}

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
  if (Art().empty()) {
    state.SkipWithError("no ANSI art at " WARDEX_ANSI_ART_DIR);
    return;
  }
  PtyMirror pty;
  if (pty.Device() == nullptr || !pty.Device()->Showing()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  screen::InstallConsoleDevice(pty.Device());
  screen::ResetConsoleState();
  screen::ResetAnsiState();
  screen::ConsoleInit();
  screen::ConsoleBreakCheck = false;
  screen::ConsoleSetWindow(1, 1, 80, 24);
  timing::RunPauseHooks();
  const screen::LinuxConsoleDevice::Counts before = pty.Device()->Written();
  std::uint64_t pauses = 0;
  for (auto _ : state) {
    for (const std::string& art : Screens()) {
      for (char c : art) {
        screen::AnsiFeed(static_cast<std::uint8_t>(c));
        if (pauseEveryByte) timing::RunPauseHooks();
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

// Keeps the bytes per second of the feeds for the summary: the median of
// their repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;  // repetitions' aggregates
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_AnsiFeedIntoCells", 0) == 0) feed.push_back(rate->second);
      if (name.rfind("BM_LibvtermFeed", 0) == 0) vterm.push_back(rate->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<double> feed, vterm;
};

void PrintSummary(const SummaryReporter& reporter) {
  const double feedBytesPerSecond = Median(reporter.feed);
  const double vtermBytesPerSecond = Median(reporter.vterm);
  const double mib = 1024.0 * 1024.0;
  std::printf("\nFigures and their references (%zu screens, %zu art bytes)\n", Screens().size(),
              Art().size());
  std::printf("  AnsiFeed into the cells: %.1f MiB/s", feedBytesPerSecond / mib);
  if (vtermBytesPerSecond > 0) {
    std::printf("; libvterm, 4 KiB chunks: %.1f MiB/s; ratio %.2f (target at least 2)\n",
                vtermBytesPerSecond / mib, feedBytesPerSecond / vtermBytesPerSecond);
  } else {
    std::printf("; libvterm reference skipped: libvterm-dev was not found at build time\n");
  }
  std::printf("  the art's own UTF-8 size: %.2f bytes per art byte (the reference)\n",
              ArtUtf8PerArtByte());
  std::printf("  a UTF-8 caller's line: %.3f bytes per art byte (the reference above)\n",
              utf8PerArtByte);
  const auto mirror = [](const char* how, const MirrorFigures& f) {
    std::printf(
        "  terminal, pause %s: %.2f bytes per art byte (target at most 2.0), "
        "%.4f write() per art byte, %.2f write() per pause, %.0f frames dropped\n",
        how, f.bytesPerArtByte, f.writesPerArtByte, f.writesPerPause, f.dropped);
  };
  mirror("after each screen", perScreen);
  mirror("after each byte (a modem's pace)", perByte);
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
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
