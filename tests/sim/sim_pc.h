// The simulated PC: a virtual clock that only the door's delays and idle
// waits move, a serial driver whose caller and carrier follow a script, a
// console device with a scripted keyboard, and a log of every driver call
// with its virtual time. The whole door runs in-process on it.
//
// An idle wait behaves as the Linux one does on a pty line: it returns at
// once when a key waits, or (out of local mode) a caller's byte or a
// carrier change is due; otherwise the clock jumps to the wait's deadline
// or to the next scripted key, byte or carrier change, whichever is first.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

enum class Fn {
  Present,
  Carrier,
  InputReady,
  Receive,
  Transmit,
  OutputBusy,
  SetDtr,
  PurgeOutput,
  PurgeInput,
};
const char* FnName(Fn fn);

struct Call {
  std::uint64_t us;  // virtual time of the call
  Fn fn;
  int port;     // -1 for Present
  int byte;     // the byte received, the first byte sent; for SetDtr 1 raise, 0 lower; else -1
  bool result;  // the answer of the yes/no queries
  std::string bytes;  // the bytes one Transmit sent, in order
};

struct Sent {
  std::uint64_t us;
  std::uint8_t byte;
};

struct Timed {
  std::uint64_t us;
  std::uint8_t byte;
};

struct Pc {
  std::uint64_t now = 0;                             // virtual microseconds
  std::uint64_t runawayUs = 24ull * 3600 * 1000000;  // a run past this is a test bug
  // The machine stops (start, length): a move of the clock across a start
  // goes on for the length as well, as a stopped process finds on waking.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stalls;
  std::vector<std::uint64_t> idleWaits;  // the time each idle wait started
  std::vector<std::uint64_t> lineWaits;  // the time each line wait started
  int stillWaits = 0;                    // idle waits in a row that left the clock where it was
  // A break signal the operating system delivers at a time; the waits take
  // it as the Linux ones do.
  std::uint64_t breakAtUs = ~0ull;
  int breakSignal = 0;

  // The line.
  bool fossilPresent = true;
  bool carrier = true;
  std::vector<std::pair<std::uint64_t, bool>> carrierChanges;  // applied when due
  std::deque<Timed> callerBytes;                               // arrive at their times
  bool outputBusy = false;
  std::uint64_t outputDrainsAt = ~0ull;  // virtual time at which a busy transmit side empties
  std::size_t pendingBytes = 0;          // what a busy transmit side holds
  // When set, the pending bytes go out at this rate from time 0 (a slow
  // line whose count falls), and the side is idle once they are gone.
  std::uint64_t pendingBytesPerSecond = 0;
  std::uint32_t bitsPerSecond = 2400;
  bool dtr = true;
  bool dropCarrierOnDtrLow = false;  // the modem hangs up on a DTR pulse
  int dropCarrierAfterAth = -1;      // the modem hangs up after this many "ATH0" LF CR
  int athSeen = 0;
  std::string lastSent;  // tail of the transmitted bytes, for the modem model
  std::vector<Sent> sent;
  std::vector<Call> calls;

  // The console device.
  std::deque<Timed> keys;
  int bells = 0;
  int shows = 0;
  bool headless = false;  // the console device will never show cells
  bool cursorVisible = true;
  std::vector<std::pair<std::uint64_t, unsigned>> delays;  // (time at start, ms)
  std::function<void()> onShow;  // called after every Show, to look at the cells as they were
};

extern Pc pc;

// A fresh simulated PC and every module of the door in its start state,
// the simulated devices installed.
void Reset();

// Runs the door with these arguments and returns its exit code.
int Run(const std::vector<std::string>& args);

// Scripting, times in virtual milliseconds from now.
void CallerTypes(std::string_view bytes, std::uint64_t atMs = 0);
void KeyboardTypes(std::string_view keys, std::uint64_t atMs = 0);
void CarrierChanges(bool on, std::uint64_t atMs);
inline void CarrierDrops(std::uint64_t atMs) {
  CarrierChanges(false, atMs);
}
void MachineStalls(std::uint64_t atMs, std::uint64_t forMs);

// What happened.
std::string SentBytes();  // all the bytes the caller received
std::vector<Call> CallsOf(Fn fn);
// The bytes of each Transmit call, one string a call: where the calls cut them.
std::vector<std::string> TransmitCalls();
std::string RowText(int row);  // the 80 characters of a screen row
std::string RowText(int row, int fromColumn, int toColumn);
double Seconds(std::uint64_t us);

// The bytes with every ESC [ ... code taken out: what the caller reads.
std::string WithoutCodes(std::string_view bytes);

// Runs part of the door: the exit code it ended the program with (after the
// exit handlers have run), or NoEnd when it returned.
inline constexpr int NoEnd = -1;
int EndCode(const std::function<void()>& part);

// Whole-second time of the PC's ticks: the virtual microseconds that make n ticks.
std::uint64_t TicksUs(std::uint64_t ticks);

// A fresh directory that is the current one for the test's lifetime.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  void Write(const std::string& name, std::string_view bytes) const;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// A small good WARDEX.CFG in dir (password Secret, 3 tries, the field at
// 30,12, the messages at 30,10) with the time limit given, and its three
// screens (i.ans, f.ans, o.ans), one byte each.
void WriteSmallConfig(const ScratchDir& dir, int timeLimit);

}  // namespace sim
