// Bytes per second of real ANSI art through the local emulator into the
// console's cells. The art is read once, each file up to its end mark as the
// file display passes it, and fed whole on every iteration in the door's
// window (1, 1, 80, 24).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/ansi.h"
#include "screen/console.h"
#include "screen/console_device.h"
#include "screen/linux_console.h"
#include "screen/terminal_frame.h"
#include "timing/clock.h"

namespace {

namespace fs = std::filesystem;

// A console device that shows nothing: the cost measured is the emulator's
// and the console's alone.
class NullConsole : public screen::ConsoleDevice {
 public:
  void Show(const screen::ConsoleView& view) override { benchmark::DoNotOptimize(view.cursorRow); }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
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
// byte, end to end.
const std::string& Art() {
  static const std::string art = [] {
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
    std::string all;
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      all += bytes.empty() ? std::string("\x1a")
                           : bytes.substr(0, std::max<std::size_t>(1, bytes.find('\x1a', 1)));
    }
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
BENCHMARK(BM_AnsiFeedIntoCells)->Unit(benchmark::kMillisecond);

// The same feed with the terminal mirror: every Show is turned into the
// bytes that bring the terminal up to date by the Linux console device's
// own frame encoder, and written to /dev/null, one write per Show as the
// device does.
class MirrorToNull : public screen::ConsoleDevice {
 public:
  MirrorToNull() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~MirrorToNull() override { close(fd_); }
  void Show(const screen::ConsoleView& view) override {
    std::copy_n(view.cells, screen::CellBytes, next_.cells.begin());
    next_.cursorColumn = view.cursorColumn;
    next_.cursorRow = view.cursorRow;
    next_.cursorVisible = view.cursorVisible;
    const std::string bytes = screen::EncodeFrame(haveLast_ ? &last_ : nullptr, next_);
    if (!bytes.empty() && write(fd_, bytes.data(), bytes.size()) < 0) std::abort();
    written_ += bytes.size();
    last_ = next_;
    haveLast_ = true;
  }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  std::uint64_t Written() const { return written_; }

 private:
  int fd_;
  bool haveLast_ = false;
  screen::TerminalFrame last_, next_;
  std::uint64_t written_ = 0;
};

void BM_AnsiFeedWithTerminalMirror(benchmark::State& state) {
  static SteadyClock clock;
  static MirrorToNull mirror;
  timing::InstallClock(&clock);
  screen::InstallConsoleDevice(&mirror);
  const std::uint64_t before = mirror.Written();
  FeedArt(state);
  state.counters["terminal_bytes_per_art_byte"] =
      static_cast<double>(mirror.Written() - before) /
      (static_cast<double>(state.iterations()) * static_cast<double>(Art().size()));
}
BENCHMARK(BM_AnsiFeedWithTerminalMirror)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
