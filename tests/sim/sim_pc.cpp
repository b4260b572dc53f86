#include "sim/sim_pc.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "door/call_log.h"
#include "door/command_line.h"
#include "door/startup.h"
#include "line/fossil.h"
#include "line/serial_driver.h"
#include "linux/linux_files.h"
#include "run/exit.h"
#include "screen/console.h"
#include "screen/console_device.h"
#include "timing/clock.h"
#include "timing/ticks.h"

namespace sim {

Pc pc;

namespace {

// The simulated PC's files are the machine's own, read through the Linux
// file system as the door reads them on Linux.
const bool filesInPlace = (text::InstallFileSystem(&text::TheLinuxFileSystem()), true);

// The signal's name as the platform's handler gives it ("SIGTERM").
const char* SignalName(int sig) {
  static std::string name;
  const char* abbrev = sig > 0 ? sigabbrev_np(sig) : nullptr;
  if (abbrev == nullptr) return nullptr;
  name = std::string("SIG") + abbrev;
  return name.c_str();
}

void CheckRunaway() {
  if (pc.now > pc.runawayUs) throw std::runtime_error("simulated run went past its time limit");
}

void ApplyCarrierChanges() {
  auto& changes = pc.carrierChanges;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  while (!changes.empty() && changes.front().first <= pc.now) {
    pc.carrier = changes.front().second;
    changes.erase(changes.begin());
  }
}

// Moves the clock on to `to`, and past it by any stall that starts on the way.
void MoveTo(std::uint64_t to) {
  auto& stalls = pc.stalls;
  for (auto it = stalls.begin(); it != stalls.end();) {
    if (it->first > pc.now && it->first <= to) {
      to += it->second;
      it = stalls.erase(it);
    } else {
      ++it;
    }
  }
  if (to > pc.now) pc.stillWaits = 0;
  pc.now = to;
  CheckRunaway();
  if (pc.now >= pc.breakAtUs) {
    pc.breakAtUs = ~0ull;
    run::RequestBreak(pc.breakSignal, SignalName(pc.breakSignal));
  }
}

bool Due(const std::deque<Timed>& queue) {
  return !queue.empty() && queue.front().us <= pc.now;
}

// The first time after now at which a scripted event wakes an idle wait.
std::uint64_t NextWakingEvent() {
  std::uint64_t next = pc.breakAtUs;
  if (!pc.keys.empty()) next = std::min(next, pc.keys.front().us);
  if (line::LocalMode) return next;  // the line is not watched
  if (!pc.callerBytes.empty()) next = std::min(next, pc.callerBytes.front().us);
  for (const auto& change : pc.carrierChanges) next = std::min(next, change.first);
  return next;
}

bool CarrierChangeDue() {
  for (const auto& change : pc.carrierChanges)
    if (change.first <= pc.now) return true;
  return false;
}

// An idle wait that keeps returning without the clock moving is a wait
// that would spin on the real machine.
constexpr int SpinLimit = 100000;

void Log(Fn fn, int port, int byte, bool result) {
  pc.calls.push_back(Call{pc.now, fn, port, byte, result, {}});
}

class SimClock : public timing::Clock {
 public:
  std::uint64_t NowMicros() override { return pc.now; }
  void Delay(unsigned ms) override {
    pc.delays.emplace_back(pc.now, ms);
    MoveTo(pc.now + std::uint64_t{ms} * 1000);
    run::CheckBreak();
  }
  void IdleWait(std::uint64_t untilMicros) override {
    pc.idleWaits.push_back(pc.now);
    const bool inputWaits =
        Due(pc.keys) || (!line::LocalMode && (Due(pc.callerBytes) || CarrierChangeDue()));
    const std::uint64_t to = inputWaits ? pc.now : std::min(untilMicros, NextWakingEvent());
    if (to > pc.now) {
      MoveTo(to);
    } else if (++pc.stillWaits > SpinLimit) {
      throw std::runtime_error("idle waits that never move the clock: the wait spins");
    }
    run::CheckBreak();
  }
  // As the idle wait, with the keyboard left out; a carrier change ends it
  // when it comes, not again once it has come (the Linux one reports a
  // hang-up once).
  void LineWait(std::uint64_t untilMicros) override {
    pc.lineWaits.push_back(pc.now);
    const bool lineEvent = !line::LocalMode && Due(pc.callerBytes);
    std::uint64_t next = pc.breakAtUs;
    if (!line::LocalMode && !pc.callerBytes.empty())
      next = std::min(next, pc.callerBytes.front().us);
    for (const auto& change : pc.carrierChanges)
      if (change.first > pc.now) next = std::min(next, change.first);
    const std::uint64_t to = lineEvent ? pc.now : std::min(untilMicros, next);
    if (to > pc.now) {
      MoveTo(to);
    } else if (++pc.stillWaits > SpinLimit) {
      throw std::runtime_error("line waits that never move the clock: the wait spins");
    }
    run::CheckBreak();
  }
};

class SimDriver : public line::SerialDriver {
 public:
  bool Present() override {
    Log(Fn::Present, -1, -1, pc.fossilPresent);
    return pc.fossilPresent;
  }
  bool Carrier(std::uint8_t port) override {
    ApplyCarrierChanges();
    Log(Fn::Carrier, port, -1, pc.carrier);
    return pc.carrier;
  }
  bool InputReady(std::uint8_t port) override {
    const bool ready = Arrived();
    Log(Fn::InputReady, port, -1, ready);
    return ready;
  }
  std::uint8_t Receive(std::uint8_t port) override {
    if (!Arrived()) throw std::logic_error("Receive with no byte from the caller");
    const std::uint8_t byte = pc.callerBytes.front().byte;
    pc.callerBytes.pop_front();
    Log(Fn::Receive, port, byte, true);
    return byte;
  }
  using line::SerialDriver::Transmit;
  void Transmit(std::uint8_t port, std::string_view bytes) override {
    if (bytes.empty()) throw std::logic_error("Transmit with no bytes");
    Log(Fn::Transmit, port, static_cast<std::uint8_t>(bytes.front()), true);
    pc.calls.back().bytes = bytes;
    for (char c : bytes) {
      pc.sent.push_back(Sent{pc.now, static_cast<std::uint8_t>(c)});
      pc.lastSent.push_back(c);
      if (pc.lastSent.size() > 6) pc.lastSent.erase(0, pc.lastSent.size() - 6);
      if (pc.lastSent == "ATH0\n\r") {
        ++pc.athSeen;
        if (pc.dropCarrierAfterAth > 0 && pc.athSeen >= pc.dropCarrierAfterAth) pc.carrier = false;
      }
    }
  }
  bool OutputBusy(std::uint8_t port) override {
    Pending();
    Log(Fn::OutputBusy, port, -1, pc.outputBusy);
    return pc.outputBusy;
  }
  std::size_t PendingOutput(std::uint8_t) override { return Pending(); }
  std::uint32_t BitsPerSecond(std::uint8_t) override { return pc.bitsPerSecond; }
  void SetDtr(std::uint8_t port, bool raise) override {
    Log(Fn::SetDtr, port, raise ? 1 : 0, true);
    pc.dtr = raise;
    if (!raise && pc.dropCarrierOnDtrLow) pc.carrier = false;
  }
  void PurgeOutput(std::uint8_t port) override {
    Log(Fn::PurgeOutput, port, -1, true);
    pc.outputBusy = false;
  }
  void PurgeInput(std::uint8_t port) override {
    Log(Fn::PurgeInput, port, -1, true);
    while (Arrived()) pc.callerBytes.pop_front();
  }

 private:
  static std::size_t Pending() {
    if (pc.outputBusy && pc.now >= pc.outputDrainsAt) pc.outputBusy = false;
    if (!pc.outputBusy) return 0;
    if (pc.pendingBytesPerSecond == 0) return pc.pendingBytes;
    const std::uint64_t gone = pc.now * pc.pendingBytesPerSecond / 1000000;
    if (gone >= pc.pendingBytes) pc.outputBusy = false;
    return pc.outputBusy ? pc.pendingBytes - gone : 0;
  }
  static bool Arrived() { return !pc.callerBytes.empty() && pc.callerBytes.front().us <= pc.now; }
};

class SimConsole : public screen::ConsoleDevice {
 public:
  void Show(const screen::ConsoleView& view) override {
    ++pc.shows;
    pc.cursorVisible = view.cursorVisible;
    if (pc.onShow) pc.onShow();
  }
  void Bell() override { ++pc.bells; }
  bool Headless() const override { return pc.headless; }
  bool KeyWaiting() override { return !pc.keys.empty() && pc.keys.front().us <= pc.now; }
  bool TakeBreakKey() override {
    if (!KeyWaiting() || pc.keys.front().byte != 3) return false;
    pc.keys.pop_front();
    return true;
  }
  std::uint8_t ReadKey() override {
    if (pc.keys.empty()) throw std::logic_error("ReadKey with no key scripted");
    if (pc.keys.front().us > pc.now) MoveTo(pc.keys.front().us);
    const std::uint8_t key = pc.keys.front().byte;
    pc.keys.pop_front();
    return key;
  }
};

SimClock simClock;
SimDriver simDriver;
SimConsole simConsole;

void InsertTimed(std::deque<Timed>& queue, std::string_view bytes, std::uint64_t atMs) {
  const std::uint64_t at = pc.now + atMs * 1000;
  auto pos = std::upper_bound(queue.begin(), queue.end(), at,
                              [](std::uint64_t t, const Timed& e) { return t < e.us; });
  std::deque<Timed> add;
  for (char c : bytes) add.push_back(Timed{at, static_cast<std::uint8_t>(c)});
  queue.insert(pos, add.begin(), add.end());
}

}  // namespace

const char* FnName(Fn fn) {
  switch (fn) {
    case Fn::Present: return "Present";
    case Fn::Carrier: return "Carrier";
    case Fn::InputReady: return "InputReady";
    case Fn::Receive: return "Receive";
    case Fn::Transmit: return "Transmit";
    case Fn::OutputBusy: return "OutputBusy";
    case Fn::SetDtr: return "SetDtr";
    case Fn::PurgeOutput: return "PurgeOutput";
    case Fn::PurgeInput: return "PurgeInput";
  }
  return "?";
}

void Reset() {
  pc = Pc{};
  timing::InstallClock(&simClock);
  line::InstallSerialDriver(&simDriver);
  screen::InstallConsoleDevice(&simConsole);
  door::ResetProgramState();
  // The simulated PC keeps its log lines for the tests, and has someone at
  // its keyboard.
  door::CallLogSink = door::LogSink::Memory;
  door::ConsoleHasKeyboard = true;
  screen::ResetConsoleState();
}

int Run(const std::vector<std::string>& args) {
  return door::RunDoor(args);
}

void CallerTypes(std::string_view bytes, std::uint64_t atMs) {
  InsertTimed(pc.callerBytes, bytes, atMs);
}

void KeyboardTypes(std::string_view keys, std::uint64_t atMs) {
  InsertTimed(pc.keys, keys, atMs);
}

void CarrierChanges(bool on, std::uint64_t atMs) {
  pc.carrierChanges.emplace_back(pc.now + atMs * 1000, on);
}

void MachineStalls(std::uint64_t atMs, std::uint64_t forMs) {
  pc.stalls.emplace_back(pc.now + atMs * 1000, forMs * 1000);
}

std::string SentBytes() {
  std::string s;
  for (const Sent& b : pc.sent) s.push_back(static_cast<char>(b.byte));
  return s;
}

std::vector<Call> CallsOf(Fn fn) {
  std::vector<Call> out;
  for (const Call& c : pc.calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

std::vector<std::string> TransmitCalls() {
  std::vector<std::string> out;
  for (const Call& c : pc.calls)
    if (c.fn == Fn::Transmit) out.push_back(c.bytes);
  return out;
}

std::string RowText(int row) {
  return RowText(row, 1, screen::ScreenColumns);
}

std::string RowText(int row, int fromColumn, int toColumn) {
  std::string s;
  for (int c = fromColumn; c <= toColumn; ++c)
    s.push_back(static_cast<char>(screen::CellChar(c, row)));
  return s;
}

std::string WithoutCodes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() &&
             !((bytes[i] >= 'A' && bytes[i] <= 'Z') || (bytes[i] >= 'a' && bytes[i] <= 'z')))
        ++i;
      continue;
    }
    out.push_back(bytes[i]);
  }
  return out;
}

int EndCode(const std::function<void()>& part) {
  int code = NoEnd;
  try {
    part();
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  run::RunExitChain();
  return code;
}

double Seconds(std::uint64_t us) {
  return static_cast<double>(us) / 1e6;
}

std::uint64_t TicksUs(std::uint64_t ticks) {
  return timing::TicksToMicros(ticks);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wardex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteSmallConfig(const ScratchDir& dir, int timeLimit) {
  std::string cfg;
  for (const std::string& v :
       {std::string("Secret"), std::string("i.ans"), std::string("NO"), std::string("f.ans"),
        std::string("OK"), std::string("o.ans"), std::string("BAD"), std::string("EMPTY"),
        std::string("PW?"), std::string("*"), std::string("3"), std::to_string(timeLimit),
        std::string("14"), std::string("11"), std::string("30"), std::string("12"),
        std::string("30"), std::string("10")})
    cfg += v + "\r\n";
  dir.Write("WARDEX.CFG", cfg);
  for (const char* name : {"i.ans", "f.ans", "o.ans"}) dir.Write(name, "x");
}

}  // namespace sim
