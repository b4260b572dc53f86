// docs/hosts.md's set-ups, each called through a stand-in for its host
// (stand_in_host.cpp: the host's drop files, its pty or the caller's own
// socket, its menu after the door whatever the exit code), with the
// command line the page gives: a right password reaches the menu; three
// wrong ones, an idle caller, a caller who hangs up and a set-up fault do
// not, on every set-up the page offers as a gate, the caller's connection
// closed before any menu byte. A set-up the page marks as not a gate lets
// a caller turned away on to the menu, as the page says. A host that shares
// the caller's socket lives through every end, SIGPIPE at its default, to
// free its node. The page's blocks are the command lines run: a set-up on
// the page with no row here, or a row with none on the page, fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The page's stand-in set-ups: "<!-- stand-in: ID, gate -->" (or "not a
// gate") and the fenced block after it.
struct PageSetup {
  bool gate = false;
  std::string block;
};

std::map<std::string, PageSetup> ReadPage(const std::string& page) {
  std::map<std::string, PageSetup> setups;
  const std::string marker = "<!-- stand-in: ";
  for (std::size_t at = page.find(marker); at != std::string::npos;
       at = page.find(marker, at + 1)) {
    const std::size_t comma = page.find(", ", at);
    const std::size_t close = page.find(" -->\n```", at);
    const std::size_t open = page.find('\n', close + 5);  // past the fence and its language
    const std::size_t fence = page.find("\n```", open);
    if (comma > close || close == std::string::npos || fence == std::string::npos) continue;
    const std::string id = page.substr(at + marker.size(), comma - at - marker.size());
    const std::string mark = page.substr(comma + 2, close - comma - 2);
    setups[id] = {mark == "gate", page.substr(open + 1, fence - open)};
    EXPECT_TRUE(mark == "gate" || mark == "not a gate") << id << ": " << mark;
  }
  return setups;
}

const std::map<std::string, PageSetup>& Page() {
  static const auto setups = ReadPage(ReadText(fs::path(WARDEX_SOURCE_DIR) / "docs/hosts.md"));
  return setups;
}

enum class Outcome { Right, Wrong, Idle, CarrierLost, SetUpFault };
const char* Name(Outcome o);
void PrintTo(Outcome o, std::ostream* os) {
  *os << Name(o);
}

struct Row {
  const char* id;
  bool sharesSocket = false;  // the host keeps the caller's socket while the door runs
  bool serial = false;        // the caller's line is a modem's (the e2e harness's COM pty)
  // A set-up fault leaves the line as the host gave it (a modem's line is
  // not touched on the error screen): the page says so.
  bool faultLeftToHost = false;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.id;
}

const Row kRows[] = {
    {.id = "synchronet-socket", .sharesSocket = true},
    {.id = "synchronet-stdio"},
    {.id = "mystic-d3", .sharesSocket = true},
    {.id = "enigma-stdio"},
    {.id = "mbse-stdio"},
    {.id = "magicka-socket", .sharesSocket = true},
    {.id = "magicka-stdio"},
    {.id = "serial-doorsys", .serial = true, .faultLeftToHost = true},
    {.id = "front-gate"},
};

// The caller: a TCP connection to the host, every byte it receives kept.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("caller: no connection");
    reader_ = std::thread([this] { Read(); });
  }
  ~Caller() {
    Close();
    reader_.join();
  }
  void Type(const std::string& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), 0); }
  // The caller hangs up.
  void Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    shutdown(fd_, SHUT_RDWR);
  }
  // Until the bytes hold needle, or the connection has ended.
  bool WaitFor(const std::string& needle, Millis timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return bytes_.find(needle) != std::string::npos || ended_;
    }) && bytes_.find(needle) != std::string::npos;
  }
  bool WaitEnd(Millis timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  bool Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  void Read() {
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        std::lock_guard lock(mutex_);
        if (closed_) break;
        continue;
      }
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      std::lock_guard lock(mutex_);
      if (n <= 0) break;
      bytes_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    close(fd_);
    changed_.notify_all();
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  bool ended_ = false, closed_ = false;
  std::thread reader_;
};

// The stand-in host, its stdout read a line at a time.
class StandIn {
 public:
  explicit StandIn(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv{const_cast<char*>(WARDEX_STAND_IN_HOST)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~StandIn() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // The next line of its report; empty at its end or after the timeout.
  std::string Line(Millis timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      if (const std::size_t nl = said_.find('\n'); nl != std::string::npos) {
        std::string line = said_.substr(0, nl);
        said_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return "";
      said_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Everything it says to its end, and how it ended: "exit N" or the signal.
  std::string Rest(Millis timeout) {
    std::string all;
    for (std::string line; !(line = Line(timeout)).empty();) all += line + "\n";
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    all += WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
    return all;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string said_;
  bool waited_ = false;
};

std::string MakeTemp(const char* pattern) {
  std::string path = (fs::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return path;
}

Config ConfigFor(Outcome o) {
  Config c;
  if (o == Outcome::SetUpFault) c.introFile = "MISSING.ANS";  // not written: a set-up fault
  if (o == Outcome::Idle) c.timeLimit = 10;                   // the 300 s of inactivity come first
  return c;
}

void WriteDoorDir(const fs::path& dir, const Config& c) {
  std::ofstream(dir / "WARDEX.CFG", std::ios::binary) << c.Text();
  if (c.introFile == "INTRO.ANS")
    std::ofstream(dir / "INTRO.ANS", std::ios::binary) << IntroScreen();
  std::ofstream(dir / c.successFile, std::ios::binary) << kSuccessScreen;
  std::ofstream(dir / c.failureFile, std::ios::binary) << kFailureScreen;
}

// What a call through the set-up came to.
struct Seen {
  std::string caller;  // every byte the caller received
  bool ended = false;  // its connection ended (before the test hung up)
  std::string host;    // the stand-in's report and how it ended
};

bool MenuSeen(const Seen& s) {
  return s.caller.find("MENU") != std::string::npos;
}

// Plays the outcome on a caller who has reached the password field.
template <typename Type, typename Close>
void Play(Outcome o, Type type, Close hangUp) {
  switch (o) {
    case Outcome::Right: type("sesame\r\n"); break;
    case Outcome::Wrong: type("one\r\ntwo\r\nthree\r\n"); break;
    case Outcome::CarrierLost:
      type("ses");
      std::this_thread::sleep_for(Millis(300));
      hangUp();
      break;
    case Outcome::Idle:
    case Outcome::SetUpFault: break;
  }
}

Seen CallThroughStandIn(const Row& row, Outcome o, const PageSetup& setup) {
  const std::string doorDir = MakeTemp("wardex-door.XXXXXX");
  const std::string bbsDir = MakeTemp("wardex-bbs.XXXXXX");
  const Config config = ConfigFor(o);
  WriteDoorDir(doorDir, config);
  const std::string blockFile = bbsDir + "/page-block";
  std::ofstream(blockFile) << setup.block;
  std::vector<std::string> args{"--setup=" + std::string(row.id),
                                "--door=" + DoorRun::Binary().string(), "--door-dir=" + doorDir,
                                "--bbs-dir=" + bbsDir, "--block=" + blockFile};
  if (o == Outcome::Idle) {
    args.push_back(std::string("--door-env=LD_PRELOAD=") + kFakeTime);
    args.push_back("--door-env=FAKETIME=+0 x100");
    // A sanitizer build's door takes libfaketime before its runtime.
    args.push_back("--door-env=ASAN_OPTIONS=verify_asan_link_order=0");
  }
  StandIn host(args);
  const std::string portLine = host.Line(Millis(5000));
  if (portLine.rfind("PORT ", 0) != 0) throw std::runtime_error("no port: " + portLine);
  Seen seen;
  {
    Caller caller(std::stoi(portLine.substr(5)));
    if (o != Outcome::SetUpFault) {
      EXPECT_TRUE(caller.WaitFor(FieldClear(config), Millis(8000)))
          << "no password field; stderr: " << ReadText(bbsDir + "/door-stderr.log");
    }
    Play(
        o, [&](const std::string& s) { caller.Type(s); }, [&] { caller.Close(); });
    if (o == Outcome::Right) {
      EXPECT_TRUE(caller.WaitFor("Welcome aboard.", Millis(5000)));
      caller.Type("x");
    }
    if (o != Outcome::CarrierLost) caller.WaitFor("MENU", Millis(25000));
    seen.ended =
        caller.WaitEnd(Millis(o == Outcome::Right ? 200 : 2000)) && o != Outcome::CarrierLost;
    seen.caller = caller.Bytes();
  }
  seen.host = host.Rest(Millis(20000));
  fs::remove_all(doorDir);
  fs::remove_all(bbsDir);
  return seen;
}

// The serial set-up on the harness's modem line (a pty at /dev/ttyS1, the
// drop file's COM2): the line stays up for a caller let in, and the door
// hangs the modem up for every other end but a set-up fault.
Seen CallOverSerial(Outcome o, const PageSetup& setup) {
  // The page's door arguments, its drop file in the door's folder here.
  const std::string line = setup.block.substr(0, setup.block.find('\n'));
  const std::size_t door = line.find("/usr/bin/wardex ");
  EXPECT_NE(door, std::string::npos) << line;
  std::vector<std::string> args;
  std::string dropName;
  std::stringstream words(line.substr(door + 16));
  for (std::string w; words >> w;) {
    if (w.rfind("--dropfile=/srv/bbs/", 0) == 0) {
      dropName = w.substr(20);
      w = "--dropfile=" + dropName;
    }
    args.push_back(w);
  }
  EXPECT_FALSE(dropName.empty()) << line;
  const Config config = ConfigFor(o);
  Options options{.args = args, .config = config};
  std::vector<std::string> doorSys(52, "0");
  doorSys[0] = "COM2:";
  doorSys[3] = "1";
  doorSys[9] = "Jane Doe";
  doorSys[18] = "60";
  std::string text;
  for (const std::string& l : doorSys) text += l + "\r\n";
  options.prepare = [&](const fs::path& dir) {
    fs::create_directories((dir / dropName).parent_path());
    std::ofstream(dir / dropName, std::ios::binary) << text;
    if (o == Outcome::SetUpFault) fs::remove(dir / config.introFile);
  };
  if (o == Outcome::Idle) {
    options.env["LD_PRELOAD"] = kFakeTime;
    options.env["FAKETIME"] = "+0 x100";
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  DoorRun run(options);
  Seen seen;
  if (o != Outcome::SetUpFault) {
    EXPECT_TRUE(run.WaitCaller(FieldClear(config), Millis(8000))) << run.Stderr();
  }
  Play(
      o, [&](const std::string& s) { run.TypeCaller(s); }, [&] { run.CloseCaller(); });
  if (o == Outcome::Right) {
    EXPECT_TRUE(run.WaitCaller("Welcome aboard.", Millis(5000)));
    run.TypeCaller("x");
  }
  const std::optional<int> code = run.WaitExit(Millis(25000));
  seen.host = "DOOR " + (code ? std::to_string(*code) : std::string("still running")) + "\n";
  seen.caller = run.Caller().bytes;
  // The host's menu goes down the line after the door: to no one once the
  // modem has hung up.
  seen.ended = seen.caller.find("ATH0\n\r") != std::string::npos;
  if (!seen.ended && o != Outcome::CarrierLost) seen.caller += "MENU";
  return seen;
}

using Param = std::tuple<Row, Outcome>;

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Right: return "Right";
    case Outcome::Wrong: return "ThreeWrong";
    case Outcome::Idle: return "Idle";
    case Outcome::CarrierLost: return "CarrierLost";
    case Outcome::SetUpFault: return "SetUpFault";
  }
  return "?";
}

class Hosts : public ::testing::TestWithParam<Param> {};

TEST_P(Hosts, ACallerNotLetInNeverReachesTheMenuOnAGate) {
  const auto& [row, outcome] = GetParam();
  const auto found = Page().find(row.id);
  ASSERT_NE(found, Page().end()) << "docs/hosts.md has no stand-in set-up " << row.id;
  const PageSetup& setup = found->second;
  if (row.serial) WARDEX_REQUIRE_ISOLATION();
  if (outcome == Outcome::Idle && !fs::exists(kFakeTime))
    GTEST_SKIP() << "needs libfaketime (Debian's faketime) to pass 300 s in a few";
  const Seen seen =
      row.serial ? CallOverSerial(outcome, setup) : CallThroughStandIn(row, outcome, setup);
  SCOPED_TRACE("host: " + seen.host);
  const std::string tail =
      seen.caller.substr(seen.caller.size() > 300 ? seen.caller.size() - 300 : 0);
  const int code = outcome == Outcome::Right        ? 0
                   : outcome == Outcome::Wrong      ? 2
                   : outcome == Outcome::Idle       ? 250
                   : outcome == Outcome::SetUpFault ? 1
                                                    : 255;
  EXPECT_NE(seen.host.find("DOOR " + std::to_string(code) + "\n"), std::string::npos);
  if (outcome == Outcome::Right) {
    EXPECT_TRUE(MenuSeen(seen)) << "the caller let in reaches the host's menu; he saw: " << tail;
  } else if (setup.gate && outcome == Outcome::SetUpFault && row.faultLeftToHost) {
    EXPECT_TRUE(MenuSeen(seen)) << "the page says a set-up fault leaves this line to the host";
  } else if (setup.gate) {
    EXPECT_FALSE(MenuSeen(seen)) << "a gate's caller not let in saw the menu: " << tail;
    if (outcome != Outcome::CarrierLost) {
      EXPECT_TRUE(seen.ended) << "the caller's connection is still up: " << tail;
    }
  } else if (outcome == Outcome::Wrong || outcome == Outcome::Idle) {
    EXPECT_TRUE(MenuSeen(seen))
        << "docs/hosts.md says this set-up is not a gate, yet the caller turned away was cut off";
  }
  // A host that shares the caller's socket frees its node whatever the end.
  if (row.sharesSocket) {
    EXPECT_EQ(seen.host.find("killed by"), std::string::npos);
  }
}

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const Row& row : kRows)
    for (Outcome o :
         {Outcome::Right, Outcome::Wrong, Outcome::Idle, Outcome::CarrierLost, Outcome::SetUpFault})
      params.emplace_back(row, o);
  return params;
}

INSTANTIATE_TEST_SUITE_P(Page, Hosts, ::testing::ValuesIn(Params()), [](const auto& info) {
  std::string name = std::get<0>(info.param).id;
  std::erase(name, '-');
  return name + Name(std::get<1>(info.param));
});

// The table here and the page's set-ups are the same list; the front
// gate's line is the one contrib's unit runs.
TEST(HostsPage, EverySetUpOnThePageHasARowAndTheFrontGateIsContribsUnit) {
  std::set<std::string> rows;
  for (const Row& row : kRows) rows.insert(row.id);
  std::set<std::string> page;
  for (const auto& [id, setup] : Page()) page.insert(id);
  EXPECT_EQ(page, rows);
  const std::string unit =
      ReadText(fs::path(WARDEX_SOURCE_DIR) / "contrib/front-gate/wardex-gate@.service");
  const std::size_t exec = unit.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos);
  ASSERT_NE(Page().find("front-gate"), Page().end());
  EXPECT_EQ(Page().at("front-gate").block, unit.substr(exec + 1, unit.find('\n', exec + 1) - exec));
}

}  // namespace
}  // namespace e2e
