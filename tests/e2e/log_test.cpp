// The door's syslog lines as a system logger gets them: a datagram socket
// stands at /dev/log in the door's private /dev, and every call leaves a
// start line, a line for each wrong try and an end line there, facility
// authpriv, ident wardex, with the outcome, the line, a socket line's peer,
// the tries and the duration; no line holds anything the caller typed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.h"
#include "door_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{3000};
const char* const kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A system logger's socket: bound at a path of its own, read datagram by
// datagram.
class LogSocket {
 public:
  LogSocket() {
    char dir[] = "/tmp/wardex-e2e-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = (dir_ / "log").string();
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the log socket");
  }
  ~LogSocket() {
    close(fd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  const std::string& Path() const { return path_; }

  // Every datagram that has come, waiting up to `wait` for the first one
  // and briefly for any after it.
  std::vector<std::string> Take(Millis wait) {
    std::vector<std::string> got;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(got.empty() ? wait.count() : 200)) == 1) {
      char buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  fs::path dir_;
  std::string path_;
  int fd_ = -1;
};

// A line against a pattern in which '#' stands for a run of digits.
bool Matches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] != '#') {
      if (t == text.size() || text[t] != pattern[p]) return false;
      ++t;
      continue;
    }
    const std::size_t from = t;
    while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
    if (t == from) return false;
  }
  return t == text.size();
}

// One syslog datagram: "<PRI>Mmm dd hh:mm:ss wardex[PID]: MESSAGE".
struct LogLine {
  int facility = -1, severity = -1;
  std::string ident, message;
};

LogLine Parse(const std::string& datagram) {
  LogLine line;
  const std::size_t close = datagram.find('>');
  constexpr std::size_t StampSize = 16;  // "Dec 22 16:30:00 "
  if (datagram.empty() || datagram[0] != '<' || close == std::string::npos ||
      datagram.size() < close + 1 + StampSize)
    return line;
  const int priority = std::stoi(datagram.substr(1, close - 1));
  line.facility = priority & LOG_FACMASK;
  line.severity = priority & 7;
  const std::string rest = datagram.substr(close + 1 + StampSize);
  const std::size_t pid = rest.find('[');
  const std::size_t colon = rest.find("]: ");
  if (pid == std::string::npos || colon == std::string::npos || colon < pid) return line;
  line.ident = rest.substr(0, pid);
  line.message = rest.substr(colon + 3);
  return line;
}

struct LogCase {
  std::string name;
  Options options;
  // What happens once the first input field is up; none for a bad
  // WARDEX.CFG, which never gets there.
  std::function<void(DoorRun&)> act;
  int code;
  std::string lineField;  // the "line ..." field; '#' stands for digits
  std::string outcome;    // the end line's outcome
  std::string tries;
  bool needsFakeTime = false;
  int wrong = 0;  // wrong tries, a line each
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LogCase> Cases() {
  Options granted;
  Options socketLine{
      .args = {"--fd=3"}, .lineKind = LineKind::FdSocket, .linePort = 0, .tcpLineBuffers = 65536};
  Options idle;
  // 300 s without a key pass in about 3: the door's clock runs 100 times
  // as fast. The budget is longer than the inactivity limit.
  // The sanitizer build's door takes the library ahead of its runtime.
  idle.env = {{"LD_PRELOAD", kFakeTime},
              {"FAKETIME", "+0 x100"},
              {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  idle.config->timeLimit = 10;
  Options bad;
  bad.config.reset();
  bad.files = {{"WARDEX.CFG", "Sesame\nINTRO.ANS\n"}};
  Options nobody{.args = {"4"}, .linePort = 0, .headless = true};
  return {
      {"Granted", granted,
       [](DoorRun& run) {
         run.TypeCaller("Wrong1\r");
         run.WaitQuiet(Millis(300), Millis(3000));
         run.TypeCaller("sesame\r");
         ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(6000)));
         run.TypeCaller("k");
       },
       0, "line COM2 /dev/ttyS1; charset cp437", "granted", "2", false, 1},
      {"DeniedOverASocketWithThePeer", socketLine,
       [](DoorRun& run) { run.TypeCaller("Wrong1\rWrong2\rWrong3\r"); }, 2,
       "line fd 3 (tcp socket); peer 127.0.0.1:#; charset cp437", "denied", "3", false, 3},
      {"Inactivity", idle, [](DoorRun&) {}, 250, "line COM2 /dev/ttyS1; charset cp437",
       "inactivity", "0", true},
      {"CarrierLost", granted,
       [](DoorRun& run) {
         run.TypeCaller("Sesa");
         run.WaitQuiet(Millis(100), Millis(1000));
         run.CloseCaller();
       },
       255, "line COM2 /dev/ttyS1; charset cp437", "carrier lost", "0"},
      {"Sigterm", granted,
       [](DoorRun& run) {
         run.TypeCaller("Sesa");
         run.WaitQuiet(Millis(100), Millis(1000));
         run.Signal(SIGTERM);
       },
       255, "line COM2 /dev/ttyS1; charset cp437", "signal SIGTERM", "0"},
      {"BadConfig", bad, nullptr, 1, "line COM2 /dev/ttyS1; charset cp437",
       "start-up error: iNV\u00c6LiD C0NFiGFiLE - WARDEX.CFG: line 1 has no CR: the file has LF "
       "line ends",
       "0"},
      // No carrier and no terminal: nobody can answer, the door ends at once.
      {"NobodyToAnswer", nobody, nullptr, 1, "line /dev/ttyS3 (not open)",
       "start-up error: no carrier on /dev/ttyS3 (not open) and no terminal on stdin: "
       "nobody can answer",
       "0"},
  };
}

class CallLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(CallLog, StartAndEndLinesWithTheirFields) {
  WARDEX_REQUIRE_ISOLATION();
  const LogCase& c = GetParam();
  if (c.needsFakeTime && !fs::exists(kFakeTime))
    GTEST_SKIP() << "needs libfaketime (Debian's faketime) to pass 300 s in a few";
  LogSocket log;
  Options options = c.options;
  options.devLog = log.Path();
  DoorRun run(options);
  if (c.act) {
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    c.act(run);
  }
  EXPECT_EQ(run.WaitExit(Millis(15000)), c.code) << run.Stderr();

  const std::vector<std::string> datagrams = log.Take(Millis(1000));
  ASSERT_EQ(datagrams.size(), 2u + static_cast<std::size_t>(c.wrong)) << run.Stderr();
  std::vector<LogLine> lines;
  for (const std::string& d : datagrams) {
    lines.push_back(Parse(d));
    EXPECT_EQ(lines.back().facility, LOG_AUTHPRIV) << d;
    EXPECT_EQ(lines.back().ident, "wardex") << d;
    for (const char* typed : {"Sesa", "SESA", "sesa", "Wrong", "WRONG"})
      EXPECT_EQ(d.find(typed), std::string::npos) << "typed text in the log: " << d;
  }
  EXPECT_TRUE(Matches(lines[0].message, "start: " + c.lineField)) << lines[0].message;
  for (int i = 1; i <= c.wrong; ++i) {
    const LogLine& t = lines[static_cast<std::size_t>(i)];
    EXPECT_TRUE(
        Matches(t.message, "try: wrong; " + c.lineField + "; try " + std::to_string(i) + " of 3"))
        << t.message;
    EXPECT_EQ(t.severity, LOG_NOTICE);
  }
  const LogLine& end = lines.back();
  EXPECT_TRUE(Matches(end.message, "end: " + c.outcome + "; " + c.lineField + "; tries " + c.tries +
                                       "; duration #.# s"))
      << end.message;
  EXPECT_EQ(end.severity, c.code == 0 ? LOG_INFO : LOG_NOTICE);
  // Nothing the caller typed reaches stderr either.
  EXPECT_EQ(run.Stderr().find("Wrong"), std::string::npos);
}

// The password and the tries are in the door's memory while it runs: it
// leaves no core file behind, whatever ends it.
TEST(Secrets, NoCoreFileForTheRun) {
  WARDEX_REQUIRE_ISOLATION();
  DoorRun run({});
  ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
  std::ifstream limits("/proc/" + std::to_string(run.Pid()) + "/limits");
  std::string line, core;
  while (std::getline(limits, line))
    if (line.starts_with("Max core file size")) core = line;
  std::istringstream fields(core.substr(std::string_view("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitExit(Millis(2000)), 255);
}

// A caller who hangs up while the door starts (the BBS, inetd or systemd
// handed the line over, and the caller was gone before the door looked) is
// a carrier lost, 255, which the service unit counts as a call that ended;
// 1 is for a door that is not set up. Each line the far end can leave.
TEST(EarlyHangUp, IsACarrierLossWith255) {
  WARDEX_REQUIRE_ISOLATION();
  struct Case {
    const char* what;
    Options options;
    std::string lineField;
  };
  // The door starts only once the caller has gone.
  const std::vector<std::string> late = {"/bin/sh", "-c", "sleep 0.5; exec \"$@\"", "late"};
  const Case cases[] = {
      {"tcp socket on stdin",
       {.args = {"--stdio"},
        .lineKind = LineKind::StdioSocket,
        .linePort = 0,
        .headless = true,
        .tcpLineBuffers = 65536,
        .wrapper = late},
       "line stdin (tcp socket); peer 127.0.0.1:#"},
      {"socket pair on fd 3",
       {.args = {"--fd=3"},
        .lineKind = LineKind::FdSocket,
        .linePort = 0,
        .headless = true,
        .wrapper = late},
       "line fd 3 (unix socket)"},
      {"pty on fd 3, its far end closed",
       {.args = {"--fd=3"},
        .lineKind = LineKind::FdPty,
        .linePort = 0,
        .headless = true,
        .wrapper = late},
       "line fd 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogSocket log;
    Options options = c.options;
    options.devLog = log.Path();
    DoorRun run(options);
    run.CloseCaller();
    EXPECT_EQ(run.WaitExit(Millis(10000)), 255) << run.Stderr();
    const std::vector<std::string> datagrams = log.Take(Millis(1000));
    ASSERT_EQ(datagrams.size(), 2u) << run.Stderr();
    const std::string end = Parse(datagrams[1]).message;
    EXPECT_TRUE(Matches(end, "end: carrier lost before the dialogue: the caller had gone; " +
                                 c.lineField + "; tries 0; duration #.# s"))
        << end;
  }
}

// A WARDEX.CFG a line off puts the password where a screen's path or a
// number belongs: the fault names the line, and the password's text is on
// no output at all (stderr, the log, the operator's screen, the line).
TEST(ConfigFaults, QuoteNoTextOfTheFile) {
  WARDEX_REQUIRE_ISOLATION();
  std::vector<std::string> lines;
  {
    std::istringstream text(Config{}.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line + "\n");
  }
  std::string intoNumber;  // the password again on line 11, where the tries belong
  for (std::size_t i = 0; i < lines.size(); ++i) intoNumber += i == 10 ? "Sesame\r\n" : lines[i];
  struct Case {
    const char* what;
    std::string cfg;
    std::string detail;  // on stderr
  };
  const Case cases[] = {
      {"a line too many at the top", "extra\r\n" + Config{}.Text(),
       "File not found - the screen on line 2 of WARDEX.CFG: line 2: no such file"},
      {"the password on a number's line", intoNumber, "WARDEX.CFG: line 11: not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogSocket log;
    Options options;
    options.config.reset();
    options.files = {{"WARDEX.CFG", c.cfg},
                     {"INTRO.ANS", IntroScreen()},
                     {"FAIL.ANS", kFailureScreen},
                     {"OK.ANS", kSuccessScreen}};
    options.devLog = log.Path();
    DoorRun run(options);
    EXPECT_EQ(run.WaitExit(Millis(10000)), 1) << run.Stderr();
    const std::string err = run.Stderr();
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
    std::vector<std::string> outputs = log.Take(Millis(1000));
    EXPECT_EQ(outputs.size(), 2u);
    outputs.push_back(err);
    outputs.push_back(run.Console().bytes);
    outputs.push_back(run.Caller().bytes);
    for (std::string out : outputs) {
      for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(out.find("sesame"), std::string::npos) << out;
      EXPECT_EQ(out.find("extra"), std::string::npos) << out;
    }
  }
}

// Under systemd, stderr is the journal and JOURNAL_STREAM names it: each
// note is written as it comes, with the priority prefix the journal reads
// and no program name, so a note about the set-up (a password left in
// WARDEX.CFG beside a hash file) stands at the start of the call, once.
// A JOURNAL_STREAM that names another stream changes nothing.
TEST(JournalNotes, AsSystemdShowsThemWithTheSetUpNoteAtTheStart) {
  const std::string hash =
      Output("printf 'SESAME\\n' | " + Quote(DoorRun::Binary().string()) + " --hash-password");
  ASSERT_FALSE(hash.empty());
  const std::string setUp =
      "line 1 of WARDEX.CFG is not used with --password-hash, yet it holds a password in the "
      "clear: empty it\n";
  struct Case {
    const char* what;
    std::string stream;   // JOURNAL_STREAM, as sh makes it
    std::string whileOn;  // stderr while the call is on
    std::string atEnd;    // stderr once it has ended
  };
  const std::string ofStderr = "$(stat -L -c %d:%i /proc/self/fd/2)";
  const std::string start = "start: line stdin (unix socket); charset cp437\n";
  const std::string end =
      "end: carrier lost; line stdin (unix socket); charset cp437; tries 0; duration ";
  const Case cases[] = {
      {"the journal", ofStderr, "<6>" + start + "<4>" + setUp, "<5>" + end},
      {"another stream", "1:1", "", "wardex: " + start + "wardex: " + setUp + "wardex: " + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorRun run(
        {.args = {"--stdio", "--password-hash=PASSWORD.HASH"},
         .lineKind = LineKind::StdioSocket,
         .isolateDev = false,
         .env = {{"WARDEX_LOG", "stderr"}},
         .prepare =
             [&](const fs::path& dir) {
               std::ofstream(dir / "PASSWORD.HASH") << hash;
               fs::permissions(dir / "PASSWORD.HASH", fs::perms::owner_read);
             },
         .wrapper = {"/bin/sh", "-c", "JOURNAL_STREAM=" + c.stream + " exec \"$@\"", "journal"}});
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    std::this_thread::sleep_for(Millis(200));
    EXPECT_EQ(run.Stderr(), c.whileOn);
    run.CloseCaller();
    EXPECT_EQ(run.WaitExit(Millis(5000)), 255) << run.Stderr();
    const std::string all = run.Stderr();
    EXPECT_EQ(all.rfind(c.whileOn + c.atEnd, 0), 0u) << all;
    EXPECT_EQ(Count(all, setUp), 1) << all;
    EXPECT_EQ(Count(all, "\n"), 3) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallLog, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
