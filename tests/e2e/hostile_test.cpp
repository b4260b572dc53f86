// Callers who try to hold the node, against the built door, in one table:
// a flood of keys on a socket, a pty and a telnet line; compressed telnet
// the door never agreed to; a caller who never reads a long intro and one
// who reads a byte a second; one unechoed key every 40 s; a system logger
// that takes nothing; a listening socket handed over as the line. Each
// must end in time, with the right code, without the door spinning: a
// SIGTERM is obeyed within a second under any flood, and no call outlasts
// the stall limit or the caller's minutes.
//
// The long calls run on the door's own clock made fast by libfaketime
// (FAKETIME "+0 xN"): the call's length is the one its end line gives
// (WARDEX_LOG=stderr), in the door's seconds. Each row prints its figures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "door_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr Millis kStart{4000};
const char* const kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr double kFloodRate = 10e6;  // bytes a second offered
constexpr double kCpuBound = 0.30;   // of one core

// A zlib stream that inflates to 200,000 zeros, behind IAC SB COMPRESS2
// IAC SE: what a caller sends to make libtelnet inflate unasked.
std::string Compress2Bomb() {
  return std::string("\xFF\xFA\x56\xFF\xF0", 5) +
         std::string("\x78\xDA\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\xF5\x4F\x6D\x06\x7F\xA0", 17) +
         std::string(193, '\0') + std::string("\x80\xD7\x00\x0D\x6D\x00\x01", 7);
}

// 3 MB of art: far more than any connection's buffers hold.
std::string BigIntro() {
  std::string art;
  while (art.size() < 3u << 20) art += "\x1b[1;33m" + std::string(72, '\xDB') + "\r\n";
  return art;
}

// The call's length as its end line gives it, in the door's own seconds.
std::optional<double> CallSeconds(const std::string& err) {
  const std::size_t end = err.rfind("wardex: end: ");
  const std::size_t at = err.find("; duration ", end == std::string::npos ? 0 : end);
  if (end == std::string::npos || at == std::string::npos) return std::nullopt;
  return std::stod(err.substr(at + 11));
}

// A system logger that takes nothing: a datagram socket whose queue is
// full, or a stream listener whose backlog is full, at a path of its own.
class StalledLogger {
 public:
  explicit StalledLogger(int type) {
    char dir[] = "/tmp/wardex-e2e-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = (dir_ / "log").string();
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    const auto* to = reinterpret_cast<const sockaddr*>(&address);
    if (fd_ < 0 || bind(fd_, to, sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd_, 0) != 0))
      throw std::runtime_error("cannot make the logger's socket");
    // Senders until one more gets nothing in.
    for (int i = 0; i < 4096; ++i) {
      const int client = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const bool in = connect(client, to, sizeof address) == 0 &&
                      (type == SOCK_STREAM || send(client, "x", 1, MSG_DONTWAIT) == 1);
      clients_.push_back(client);
      if (!in) break;
      if (type == SOCK_DGRAM)
        while (send(client, "x", 1, MSG_DONTWAIT) == 1) {
        }
    }
  }
  ~StalledLogger() {
    for (int c : clients_) close(c);
    close(fd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StalledLogger(const StalledLogger&) = delete;
  StalledLogger& operator=(const StalledLogger&) = delete;
  const std::string& Path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<int> clients_;
};

// What a row measured, printed for the record.
struct Figures {
  double sigtermSeconds = -1;
  double cpuShare = -1;
  std::uint64_t taken = 0;  // the flood's bytes the line took
};

// Sends SIGTERM and waits for the end: the seconds it took.
double SigtermSeconds(DoorRun& run) {
  const std::int64_t at = run.MicrosSinceStart();
  run.Signal(SIGTERM);
  if (!run.WaitExit(Millis(10000))) return 1e9;
  return static_cast<double>(run.ExitMicros() - at) / 1e6;
}

// After the first field is up: a flood of `pattern` for a while, the
// door's share of a core measured over its last 3 s, then a SIGTERM.
void Flood(DoorRun& run, Figures& figures, const std::string& pattern) {
  ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
  run.FloodCaller(pattern, kFloodRate);
  std::this_thread::sleep_for(Millis(1000));  // the field filled, the flood on
  const long before = run.CpuTicks();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(Millis(3000));
  const long after = run.CpuTicks();
  const double took = Seconds(std::chrono::steady_clock::now() - from).count();
  figures.cpuShare = static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) / took;
  figures.sigtermSeconds = SigtermSeconds(run);
  figures.taken = run.StopFlood();
}

// A full field, then one key every `every` (the door's seconds / speed).
void KeyNowAndThen(DoorRun& run, Millis every) {
  ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
  run.TypeCaller("abcdefghij");
  for (int i = 0; i < 30 && !run.WaitExit(every); ++i) run.TypeCaller("x");
}

enum class Logger { None, FullDatagram, FullStream };

struct HostileCase {
  std::string name;
  Options options;
  std::function<void(DoorRun&, Figures&)> act;
  int code;
  int fakeSpeed = 0;  // the door's clock this many times as fast; 0: real time
  // The call's length by the door's clock, when WARDEX_LOG=stderr gives it.
  double minCall = -1, maxCall = -1;
  Logger logger = Logger::None;
  bool floods = false;  // SIGTERM within 1 s and the CPU bound are checked
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

Options SocketLine(std::vector<std::string> args = {"--fd=3"}) {
  Options o{.args = std::move(args),
            .lineKind = LineKind::FdSocket,
            .linePort = 0,
            .isolateDev = false,
            .tcpLineBuffers = 262144};
  o.env["WARDEX_LOG"] = "stderr";
  return o;
}

Options PtyLine() {
  Options o;
  o.env["WARDEX_LOG"] = "stderr";
  return o;
}

// Its clock fast, its intro 3 MB, its minutes these.
Options Slow(Options o, int minutes) {
  o.config->timeLimit = minutes;
  o.files["INTRO.ANS"] = BigIntro();
  return o;
}

Options WithTries(Options o, int tries) {
  o.config->maxTries = tries;
  return o;
}

std::vector<HostileCase> Cases() {
  const auto flood = [](std::string pattern) {
    return [pattern](DoorRun& run, Figures& f) { Flood(run, f, pattern); };
  };
  const auto neverReads = [](DoorRun& run, Figures&) {
    run.PauseCaller(true);
    run.WaitExit(Millis(40000));
  };
  const auto trickle = [](int bytesPerSecond) {
    return [bytesPerSecond](DoorRun& run, Figures&) {
      run.TrickleCaller(bytesPerSecond);
      run.WaitExit(Millis(40000));
    };
  };
  const auto promptThenSigterm = [](DoorRun& run, Figures& f) {
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << "no prompt: " << run.Stderr();
    f.sigtermSeconds = SigtermSeconds(run);
  };
  Options listener{
      .args = {"--fd=3"}, .lineKind = LineKind::FdListener, .linePort = 0, .isolateDev = false};
  listener.env["WARDEX_LOG"] = "off";
  Options logged;  // the system log, not stderr
  return {
      {"KeyFloodOnASocket", SocketLine(), flood("x"), 255, 0, -1, -1, Logger::None, true},
      {"KeyFloodOnAPty", PtyLine(), flood("x"), 255, 0, -1, -1, Logger::None, true},
      {"KeyFloodOverTelnet", SocketLine({"--fd=3", "--telnet"}), flood("x"), 255, 0, -1, -1,
       Logger::None, true},
      // The stream holds CRs: every one a try, so the tries are unbounded.
      {"Compress2AndDeflate", WithTries(SocketLine({"--fd=3", "--telnet"}), 0),
       flood(Compress2Bomb()), 255, 0, -1, -1, Logger::None, true},
      // The minutes (one) come before the stall limit (300 s): 255. At ten
      // times the speed every real second the loaded machine (the sanitizer
      // build beside a dozen other tests) keeps the door off the processor
      // is ten of the door's: the bound allows two such seconds past the
      // minute, far below the 100 s and more a renewed minute would give.
      {"NeverReadsTheIntro", Slow(SocketLine(), 1), neverReads, 255, 10, 55, 80},
      {"ReadsAByteASecond", Slow(SocketLine(), 1), trickle(10), 255, 10, 55, 80},
      // Ten minutes: the stall limit comes first, 300 s after the line took
      // its last byte: 250. The kernel takes the last bytes by its own
      // timers, in real time, a few of the fast clock's seconds in.
      {"NeverReadsWithTenMinutes", Slow(SocketLine(), 10), neverReads, 250, 20, 295, 330},
      {"ReadsAByteASecondWithTenMinutes", Slow(SocketLine(), 10), trickle(20), 250, 20, 295, 330},
      {"AnUnechoedKeyEvery40s", Slow(SocketLine(), 1),
       [](DoorRun& run, Figures&) { KeyNowAndThen(run, Millis(4000)); }, 255, 10, 55, 80},
      {"SystemLogAFullDatagramSocket", logged, promptThenSigterm, 255, 0, -1, -1,
       Logger::FullDatagram},
      {"SystemLogAStreamWithAFullBacklog", logged, promptThenSigterm, 255, 0, -1, -1,
       Logger::FullStream},
      {"AListeningSocketAsTheLine", listener, [](DoorRun& run, Figures&) { run.WaitExit(kStart); },
       1},
  };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, CallerCannotHoldTheNode) {
  const HostileCase& c = GetParam();
  if (c.options.isolateDev) WARDEX_REQUIRE_ISOLATION();
  Options options = c.options;
  if (c.fakeSpeed > 0) {
    if (!fs::exists(kFakeTime))
      GTEST_SKIP() << "needs libfaketime (Debian's faketime) to pass minutes in seconds";
    options.env["LD_PRELOAD"] = kFakeTime;
    options.env["FAKETIME"] = "+0 x" + std::to_string(c.fakeSpeed);
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  std::optional<StalledLogger> logger;
  if (c.logger != Logger::None) {
    logger.emplace(c.logger == Logger::FullDatagram ? SOCK_DGRAM : SOCK_STREAM);
    options.devLog = logger->Path();
  }
  DoorRun run(options);
  Figures figures;
  c.act(run, figures);
  EXPECT_EQ(run.WaitExit(Millis(10000)), c.code) << run.Stderr();
  const std::string err = run.Stderr();
  const std::optional<double> call = CallSeconds(err);
  if (c.minCall >= 0) {
    ASSERT_TRUE(call) << err;
    EXPECT_GE(*call, c.minCall) << err;
    EXPECT_LE(*call, c.maxCall) << err;
  }
  if (c.floods) {
    EXPECT_LT(figures.sigtermSeconds, 1.0);
    EXPECT_LT(figures.cpuShare, kCpuBound);
    EXPECT_EQ(Count(err, "end: signal SIGTERM;"), 1) << err;
  }
  if (c.logger != Logger::None) {
    EXPECT_LT(figures.sigtermSeconds, 1.0);
    EXPECT_EQ(err,
              "wardex: the system log did not take a log line within 100 ms: it was dropped\n");
  }
  if (c.code == 1) {
    EXPECT_EQ(err, "wardex: fd 3: a listening socket, not a connection\n");
  }
  std::cout << "[ figures ] " << c.name << ": exit " << run.WaitExit(Millis(0)).value_or(-1);
  if (call) std::cout << ", call " << *call << " s of the door's clock";
  if (figures.sigtermSeconds >= 0)
    std::cout << ", SIGTERM obeyed in " << figures.sigtermSeconds << " s";
  if (figures.cpuShare >= 0)
    std::cout << ", CPU " << figures.cpuShare * 100 << " % of a core, the flood's bytes taken "
              << figures.taken;
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Callers, Hostile, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
