// Standalone nodes: doors that systemd-socket-activate starts for each
// connection, as wardex.socket and wardex@.service do (--nodes, the lock
// folder in $RUNTIME_DIRECTORY), N+1 callers at once. The first N get the
// nodes 1 to N, one each; the last reads the one busy line and is let go;
// a door killed with SIGKILL leaves its node free for the next caller at
// once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";
constexpr int kNodes = 3;
const std::string kBusy = "\r\nEvery node is busy just now. Please call again later.\r\n";

// A caller on the activator's socket: what the door has sent so far, and
// whether the door has ended the connection.
struct Caller {
  int fd = -1;
  std::string got;
  bool ended = false;
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) ended = true;
      if (n <= 0) return;
    }
  }
};

Caller Call(const fs::path& socketPath) {
  Caller c;
  c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  socketPath.native().copy(to.sun_path, sizeof to.sun_path - 1);
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(c.fd);
    c.fd = -1;
  }
  return c;
}

// Reads the callers until each has what it waits for (the first try's
// field, or the busy line and the end), at most the time.
bool Settled(std::vector<Caller*> callers, const std::string& field, Millis timeout) {
  const auto limit = Clock::now() + timeout;
  for (;;) {
    bool all = true;
    for (Caller* c : callers) {
      c->Read();
      all = all && (c->got.find(field) != std::string::npos || (c->got == kBusy && c->ended));
    }
    if (all) return true;
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(Millis(20));
  }
}

// Which process holds which node: the lock files open in /proc/PID/fd.
std::map<int, pid_t> Holders(const fs::path& runDir) {
  std::map<int, pid_t> holders;
  std::error_code error;
  for (const auto& proc : fs::directory_iterator("/proc", error)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", error)) {
      std::error_code gone;
      const fs::path target = fs::read_symlink(fd.path(), gone);
      if (gone || target.parent_path() != runDir) continue;
      const std::string file = target.filename();  // node-N.lock
      holders[std::stoi(file.substr(5))] = std::stoi(name);
    }
  }
  return holders;
}

TEST(StandaloneNodes, NPlusOneCallersGetNodesOneToNAndOneBusyLine) {
  if (access(kActivator, X_OK) != 0)
    GTEST_SKIP() << "needs systemd-socket-activate (Debian's systemd)";
  char name[] = "/tmp/wardex-e2e-nodes-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  const fs::path runDir = dir / "run", socketPath = dir / "door.sock";
  fs::create_directory(runDir);
  const Config config;
  std::ofstream(dir / "WARDEX.CFG") << config.Text();
  std::ofstream(dir / config.introFile) << IntroScreen();
  std::ofstream(dir / config.failureFile) << kFailureScreen;
  std::ofstream(dir / config.successFile) << kSuccessScreen;
  {
    Process activator({kActivator, "-l", socketPath.string(), "-a", "--inetd", "-E",
                       "RUNTIME_DIRECTORY=" + runDir.string(), "-E", "WARDEX_LOG=stderr",
                       DoorRun::Binary().string(), "--stdio", "--nodes=" + std::to_string(kNodes)},
                      dir, dir / "activator.log");
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!fs::exists(socketPath) && Clock::now() < limit) std::this_thread::sleep_for(Millis(10));

    // N+1 callers at once.
    std::vector<Caller> callers;
    for (int i = 0; i <= kNodes; ++i) callers.push_back(Call(socketPath));
    std::vector<Caller*> all;
    for (Caller& c : callers) {
      ASSERT_GE(c.fd, 0);
      all.push_back(&c);
    }
    const std::string field = FieldClear(config);
    ASSERT_TRUE(Settled(all, field, Millis(10000))) << activator.Log();
    int busy = 0;
    for (const Caller& c : callers) busy += c.got == kBusy ? 1 : 0;
    EXPECT_EQ(busy, 1) << activator.Log();
    std::map<int, pid_t> holders = Holders(runDir);
    std::set<pid_t> doors;
    for (const auto& [node, pid] : holders) doors.insert(pid);
    EXPECT_EQ(holders.size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(doors.size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(holders.begin()->first, 1);
    EXPECT_EQ(holders.rbegin()->first, kNodes);

    // The door on node 2 is killed outright: the next caller gets node 2
    // at once, not the busy line.
    ASSERT_EQ(kill(holders.at(2), SIGKILL), 0);
    Caller next = Call(socketPath);
    ASSERT_GE(next.fd, 0);
    EXPECT_TRUE(Settled({&next}, field, Millis(10000))) << next.got;
    EXPECT_NE(next.got, kBusy);
    const std::map<int, pid_t> after = Holders(runDir);
    ASSERT_EQ(after.count(2), 1u);
    EXPECT_NE(after.at(2), holders.at(2));

    // Every caller hangs up; each door's log lines come at its end.
    for (Caller& c : callers) close(c.fd);
    close(next.fd);
    const auto endLimit = Clock::now() + std::chrono::seconds(10);
    while (Count(activator.Log(), "\nChild ") < kNodes + 2 && Clock::now() < endLimit)
      std::this_thread::sleep_for(Millis(50));
    const std::string log = activator.Log();
    EXPECT_EQ(Count(log, "wardex: end: every node busy: the caller told and let go; "), 1) << log;
    // One start line a node: the killed door wrote none (its lines were
    // held for its end), the door that took its node after it one.
    for (int node = 1; node <= kNodes; ++node)
      EXPECT_EQ(
          Count(log, "wardex: start: line stdin (unix socket); node " + std::to_string(node) + ";"),
          1)
          << log;
    EXPECT_EQ(Count(log, "died with code 255"), kNodes + 1) << log;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace e2e
