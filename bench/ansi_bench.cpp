// Bytes per second of real ANSI art through the local emulator into the
// console's cells. The art is read once, each file up to its end mark as the
// file display passes it, and fed whole on every iteration in the door's
// window (1, 1, 80, 24).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/ansi.h"
#include "screen/console.h"
#include "screen/console_device.h"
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
  void IdleWait() override {}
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

// ---------------------------------------------------------------------------
// TERMINAL MIRROR CASE: to be added once the Linux console device
// (src/screen/linux_console.h) is merged. The same feed as above with the
// Linux console device installed in place of NullConsole and its terminal
// output sent to /dev/null (for instance: open /dev/null, dup2 it over the
// device's output descriptor, or construct the device on that descriptor),
// then:
//
//   void BM_AnsiFeedWithTerminalMirror(benchmark::State& state) {
//     static SteadyClock clock;
//     timing::InstallClock(&clock);
//     /* the Linux console device, writing to /dev/null */
//     screen::InstallConsoleDevice(&device);
//     FeedArt(state);
//   }
//   BENCHMARK(BM_AnsiFeedWithTerminalMirror)->Unit(benchmark::kMillisecond);
// ---------------------------------------------------------------------------

}  // namespace

BENCHMARK_MAIN();
