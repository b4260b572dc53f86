// The door in real programs around it: the operator's view in tmux, and a
// caller bridged to COM2 over loopback TCP by socat, as README shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Reads a file descriptor all the time into a string (the caller's end of
// the line), and writes what the caller types.
class Far {
 public:
  explicit Far(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~Far() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool Wait(const std::string& needle, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Bytes().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(Millis(10));
    }
    return false;
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  void Type(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(Millis(20));
        continue;
      }
      std::lock_guard lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

fs::path DoorDir(const Config& config) {
  std::string path = (fs::temp_directory_path() / "wardex-e2e-XXXXXX").string();
  if (!mkdtemp(path.data())) return {};
  auto put = [&](const std::string& name, const std::string& content) {
    std::ofstream(fs::path(path) / name, std::ios::binary) << content;
  };
  put("WARDEX.CFG", config.Text());
  put(config.introFile, IntroScreen());
  put(config.successFile, kSuccessScreen);
  put(config.failureFile, kFailureScreen);
  return path;
}

struct Size {
  int columns, rows;
};

void PrintTo(const Size& s, std::ostream* os) {
  *os << s.columns << "x" << s.rows;
}

class OperatorView : public ::testing::TestWithParam<Size> {};

// tmux is the operator's terminal: what its pane shows (characters and
// colours, read back with capture-pane) is the picture the caller's terminal
// draws from the line's bytes, rows 1-24, with the status bar on row 25.
TEST_P(OperatorView, TmuxPaneShowsTheDoorsScreen) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  if (!Have("unshare")) GTEST_SKIP() << "unshare (util-linux) is not installed";
  WARDEX_REQUIRE_ISOLATION();
  const Size size = GetParam();
  Config config;
  fs::path dir = DoorDir(config);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string slaveName = ttyname(slave);
  Far caller(master);

  std::string socket =
      "wardex-e2e-" + std::to_string(getpid()) + "-" + std::to_string(size.columns);
  std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  std::string door = "unshare -m --propagation private sh " +
                     Quote(std::string(WARDEX_E2E_SCRIPTS) + "/private-dev.sh") + " --line 2 " +
                     slaveName + " -- " + Quote(WARDEX_BINARY) + " 2; echo $? >exit-code";
  ASSERT_EQ(
      std::system((tmux + "new-session -d -x " + std::to_string(size.columns) + " -y " +
                   std::to_string(size.rows) + " -c " + Quote(dir.string()) + " " + Quote(door))
                      .c_str()),
      0);
  struct Cleanup {
    std::string tmux;
    fs::path dir;
    int slave;
    ~Cleanup() {
      (void)!std::system((tmux + "kill-server >/dev/null 2>&1").c_str());
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      close(slave);
    }
  } cleanup{tmux, dir, slave};

  ASSERT_TRUE(caller.Wait(FieldClear(config), Millis(4000)));
  std::this_thread::sleep_for(Millis(300));
  std::string pane = Output(tmux + "capture-pane -p -e -N -t 0");
  TermModel shown = PaneModel(pane, size.columns, size.rows);
  TermModel remote(80, 25, TermModel::Encoding::Cp437);
  remote.Feed(caller.Bytes());

  EXPECT_TRUE(SamePicture(shown, remote, 1, 24)) << pane;
  EXPECT_TRUE(StatusBarShown(shown, false, 5)) << pane;
  EXPECT_EQ(shown.Text(4, 12, 26), "WARDEX TEST BBS");
  if (size.columns > 80) {
    for (int row = 1; row <= size.rows; ++row)
      EXPECT_EQ(shown.Text(row, 81, size.columns), std::string(size.columns - 80, ' '));
  }
  for (int row = 26; row <= size.rows; ++row) EXPECT_TRUE(shown.RowBlank(row)) << "row " << row;

  caller.Type("sesame\r");
  ASSERT_TRUE(caller.Wait("Welcome aboard.", Millis(4000)));
  caller.Type("x");
  std::string code;
  for (int i = 0; i < 100 && code.empty(); ++i) {
    std::this_thread::sleep_for(Millis(20));
    std::ifstream(dir / "exit-code") >> code;
  }
  EXPECT_EQ(code, "0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, OperatorView, ::testing::Values(Size{80, 25}, Size{100, 30}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(s);
    return -1;
  }
  close(s);
  return ntohs(addr.sin_port);
}

int ConnectLoopback(int port, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
    close(s);
    std::this_thread::sleep_for(Millis(20));
  }
  return -1;
}

// README's bridge: socat takes a TCP caller on loopback and puts it on COM2
// as a pty linked at /dev/ttyS1; the BBS then starts the door on port 2.
TEST(Bridge, SocatPutsATcpCallerOnCom2) {
  if (!Have("socat")) GTEST_SKIP() << "socat is not installed";
  WARDEX_REQUIRE_ISOLATION();
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string bbs = "socat TCP-LISTEN:" + std::to_string(port) +
                    ",bind=127.0.0.1,reuseaddr PTY,link=/dev/ttyS1,rawer,echo=0 & "
                    "while [ ! -e /dev/ttyS1 ]; do sleep 0.02; done; exec \"$@\"";
  Config config;
  // As README runs it: a telnet caller, asked for its charset; this raw one
  // does not answer, so it gets the screens as they stand.
  DoorRun run({.args = {"--telnet", "--charset=auto", "2"},
               .linePort = 0,
               .config = config,
               .wrapper = {"/bin/sh", "-c", bbs, "bbs"}});
  int tcp = ConnectLoopback(port, Millis(3000));
  ASSERT_GE(tcp, 0) << run.Stderr();
  Far caller(tcp);
  ASSERT_TRUE(caller.Wait(FieldClear(config), Millis(6000))) << run.Stderr();
  caller.Type("sesame\r");
  ASSERT_TRUE(caller.Wait("Welcome aboard.", Millis(4000)));
  caller.Type("x");
  EXPECT_EQ(run.WaitExit(Millis(3000)), 0) << run.Stderr();
  EXPECT_NE(caller.Bytes().find(IntroScreen()), std::string::npos)
      << "the intro crossed the bridge changed";
}

}  // namespace
}  // namespace e2e
