// fail2ban beside the package, in every state the package can leave it in:
// a server of fail2ban's own (fail2ban.sh: a configuration of the test's,
// the server in the foreground) with the package's jail and filter, with
// and without the journal's Python module its backend needs, starts and
// answers, and the jail beside ours with it. Where our jail is on, it bans
// from the journal (a journald of the test's own, journal.sh) the address
// of the door's wrong tries, and no try line another program logs under
// the door's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "check.h"
#include "door_run.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{3000};
const std::string kScripts = WARDEX_E2E_SCRIPTS;

std::string MissingTool() {
  if (!Have("fail2ban-server") || !Have("fail2ban-client"))
    return "needs fail2ban-server (Debian's fail2ban)";
  if (!fs::exists("/usr/lib/python3/dist-packages/systemd/journal.py"))
    return "needs the journal's Python module (Debian's python3-systemd)";
  if (!fs::exists("/lib/systemd/systemd-journald"))
    return "needs systemd-journald (Debian's systemd)";
  if (!Have("unshare")) return "needs unshare (Debian's util-linux)";
  if (geteuid() != 0) return "needs root: journald in a private mount namespace";
  return "";
}

fs::path TempDir() {
  char made[] = "/tmp/wardex-f2b-XXXXXX";
  if (mkdtemp(made) == nullptr) throw std::runtime_error("mkdtemp");
  return made;
}

// journald for the test alone, until destroyed.
class Journal {
 public:
  Journal() : work_(TempDir()) {
    const std::string script = kScripts + "/journal.sh";
    const std::string work = work_.string();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(work.c_str()), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 100 && !fs::exists(Socket()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Journal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  std::string Socket() const { return (work_ / "journal/dev-log").string(); }
  std::string Files() const { return (work_ / "log/journal").string(); }

 private:
  fs::path work_;
  pid_t pid_ = -1;
};

// fail2ban-server on the package's files in one state, until destroyed.
class Fail2ban {
 public:
  // door: the door's executable as the journal records it (_EXE).
  Fail2ban(const std::string& state, const std::string& module, const Journal& journal,
           const std::string& door = WARDEX_BINARY)
      : work_(TempDir()) {
    started_ =
        Output(Script() + " start " + Quote(work_.string()) + " " + Quote(WARDEX_SOURCE_DIR) + " " +
               state + " " + module + " " + Quote(door) + " " + Quote(journal.Files()) + " 2>&1");
  }
  ~Fail2ban() {
    Output(Script() + " stop " + Quote(work_.string()) + " 2>&1");
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  const std::string& Started() const { return started_; }
  std::string Client(const std::string& args) const {
    return Output(Script() + " client " + Quote(work_.string()) + " " + args + " 2>&1");
  }
  std::string Banned() const {
    return Output("cat " + Quote((work_ / "banned").string()) + " 2>/dev/null");
  }

 private:
  static std::string Script() { return "sh " + Quote(kScripts + "/fail2ban.sh"); }
  fs::path work_;
  std::string started_;
};

// The door's executable as the journal records it for the door's lines:
// the path the test knows on a machine of its own, but in a chroot the path
// outside it, since the door runs in a mount namespace of its own and
// journald reads _EXE from the kernel from another. Found from a call whose
// caller hangs up at the prompt, before fail2ban starts.
std::string DoorAsJournalled(const Journal& journal) {
  DoorRun run({.args = {"--fd=3"},
               .lineKind = LineKind::FdSocket,
               .linePort = 0,
               .tcpLineBuffers = 65536,
               .devLog = journal.Socket()});
  if (!run.WaitCaller(FieldClear(Config{}), kStart)) return "";
  run.CloseCaller();
  run.WaitExit(Millis(15000));
  std::string exe;
  for (int i = 0; i < 50 && exe.empty(); ++i) {
    exe = Output("journalctl -D " + Quote(journal.Files()) +
                 " --no-pager -o verbose SYSLOG_IDENTIFIER=wardex 2>/dev/null | sed -n 's/^ "
                 "*_EXE=//p' | sort -u");
    if (exe.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  while (!exe.empty() && exe.back() == '\n') exe.pop_back();
  return exe;
}

TEST(Fail2banServer, StartsInEveryStateOfThePackage) {
  if (const std::string why = MissingTool(); !why.empty()) GTEST_SKIP() << why;
  Journal journal;
  ASSERT_TRUE(fs::exists(journal.Socket())) << "journald did not start";
  struct Row {
    const char* state;
    const char* module;
    const char* jails;
  };
  // Removed (dpkg -r) leaves the conffiles as they were: shipped or
  // enabled. Enabled without the module is not a state the package
  // makes: README's step installs the module first.
  const Row rows[] = {
      {"shipped", "with", "other"},         {"shipped", "without", "other"},
      {"enabled", "with", "other, wardex"}, {"purged", "with", "other"},
      {"purged", "without", "other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.state) + ", " + row.module + " python3-systemd");
    Fail2ban server(row.state, row.module, journal);
    ASSERT_EQ(server.Started(), "started\n");
    EXPECT_NE(server.Client("ping").find("pong"), std::string::npos);
    const std::string status = server.Client("status");
    EXPECT_NE(status.find(std::string("Jail list:\t") + row.jails + "\n"), std::string::npos)
        << status;
  }
}

// Six try lines under the identifier wardex from other programs (logger,
// and a copy of it named wardex, so that even its _COMM says wardex) are
// not counted; two calls of three wrong tries on the door ban its caller.
TEST(Fail2banServer, TheJailBansTheDoorsTriesFromTheJournalAndNoOneElses) {
  if (const std::string why = MissingTool(); !why.empty()) GTEST_SKIP() << why;
  WARDEX_REQUIRE_ISOLATION();
  Journal journal;
  ASSERT_TRUE(fs::exists(journal.Socket())) << "journald did not start";
  const std::string door = DoorAsJournalled(journal);
  ASSERT_FALSE(door.empty()) << "the door's lines reached no journal";
  ASSERT_EQ(door.find('\n'), std::string::npos) << "one door, one executable: " << door;
  Fail2ban server("enabled", "with", journal, door);
  ASSERT_EQ(server.Started(), "started\n");

  const fs::path named = TempDir();
  fs::copy_file("/usr/bin/logger", named / "wardex");
  for (int i = 1; i <= 3; ++i)
    for (const std::string& program : {std::string("logger"), (named / "wardex").string()})
      ASSERT_EQ(std::system((program + " -u " + Quote(journal.Socket()) +
                             " -p authpriv.notice -t wardex 'try: wrong; line fd 3 (tcp socket); "
                             "peer 192.0.2.99:4000" +
                             std::to_string(i) + "; try " + std::to_string(i) + " of 3'")
                                .c_str()),
                0);
  fs::remove_all(named);

  for (int call = 0; call < 2; ++call) {
    DoorRun run({.args = {"--fd=3"},
                 .lineKind = LineKind::FdSocket,
                 .linePort = 0,
                 .tcpLineBuffers = 65536,
                 .devLog = journal.Socket()});
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    run.TypeCaller("Wrong1\rWrong2\rWrong3\r");
    ASSERT_EQ(run.WaitExit(Millis(15000)), 2) << run.Stderr();
  }
  std::string status;
  for (int i = 0; i < 100; ++i) {
    status = server.Client("status wardex");
    if (status.find("Banned IP list:\t127.0.0.1") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(status.find("Banned IP list:\t127.0.0.1\n"), std::string::npos)
      << status
      << Output("journalctl -D " + Quote(journal.Files()) +
                " -o verbose --no-pager SYSLOG_IDENTIFIER=wardex | grep -E '_EXE|MESSAGE'");
  EXPECT_NE(status.find("Total failed:\t6\n"), std::string::npos)
      << "only the door's six: " << status;
  EXPECT_EQ(server.Banned(), "127.0.0.1\n");
}

}  // namespace
}  // namespace e2e
