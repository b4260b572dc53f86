// Callers on UTF-8 terminals through stock clients: inetutils-telnet in a
// tmux pane to `--stdio --telnet --charset=auto`, and OpenSSH's client to a
// door that sshd starts by ForceCommand. The door asks the pane's terminal,
// serves it in UTF-8, and the pane shows what the operator's screen shows;
// the ssh caller's tries are logged with the client's address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = WARDEX_EXAMPLES_DIR;
const fs::path kArt = WARDEX_ANSI_ART_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The example's WARDEX.CFG and screens, its intro replaced when one is given.
std::map<std::string, std::string> ExampleFiles(const std::string& intro = "") {
  std::map<std::string, std::string> files;
  for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
    files[name] = ReadFile(kExamples / name);
  if (!intro.empty()) files["intro.ans"] = intro;
  return files;
}

const char* TelnetClient() {
  return Have("inetutils-telnet") ? "inetutils-telnet" : Have("telnet") ? "telnet" : nullptr;
}

// A tmux client attached in a pty of the test's own, 80x25: tmux draws its
// pane there for an xterm, and the model stands for that terminal with
// its default colours black on white, as stock xterm and macOS Terminal
// have them. A cell the door leaves in the terminal's default colours is
// drawn so, cleared ones too, which tmux's captured text cannot tell.
class LightTerminal {
 public:
  explicit LightTerminal(const std::string& tmux) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
      execl("/bin/sh", "sh", "-c", ("exec " + tmux + "attach -t 0").c_str(), nullptr);
      _exit(127);
    }
    shown_.SetDefaultColours(0, 7);
  }
  ~LightTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  LightTerminal(const LightTerminal&) = delete;
  LightTerminal& operator=(const LightTerminal&) = delete;
  // What the terminal shows once what tmux has sent so far is drawn.
  const TermModel& Shown() {
    char buffer[8192];
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && poll(&p, 1, 0) > 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return shown_;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  TermModel shown_{80, 25};
};

// A tmux server of the test's own, its one pane an 80x25 UTF-8 terminal:
// read back with capture-pane, or on a light terminal attached to it.
class Tmux {
 public:
  explicit Tmux(const std::string& name, bool light = false)
      : tmux_("tmux -u -L wardex-e2e-" + std::to_string(getpid()) + "-" + name + " -f /dev/null "),
        light_(light) {}
  ~Tmux() {
    terminal_.reset();
    (void)!std::system((tmux_ + "kill-server >/dev/null 2>&1").c_str());
  }
  bool Start(const std::string& command) {
    // Attached, no status line: the pane is the whole of the terminal.
    const std::string status = light_ ? " \\; set-option status off" : "";
    if (std::system((tmux_ + "new-session -d -x 80 -y 25 " + Quote(command) + status).c_str()) != 0)
      return false;
    if (light_) terminal_ = std::make_unique<LightTerminal>(tmux_);
    return true;
  }
  TermModel Pane() const {
    if (terminal_) return terminal_->Shown();
    return PaneModel(Output(tmux_ + "capture-pane -p -e -N -t 0"), 80, 25);
  }
  // Keys typed in the pane: literal text, or tmux key names (Enter, BSpace).
  void Type(const std::string& text) const { Send("-l " + Quote(text)); }
  void Key(const std::string& name) const { Send(name); }
  // Waits until the pane passes the test.
  bool WaitPane(const std::function<bool(const TermModel&)>& test, Millis timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (test(Pane())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(Millis(50));
    }
  }

 private:
  void Send(const std::string& what) const {
    (void)!std::system((tmux_ + "send-keys -t 0 " + what).c_str());
  }
  std::string tmux_;
  bool light_;
  std::unique_ptr<LightTerminal> terminal_;
};

struct ArtCase {
  const char* name;
  std::string intro;      // empty: the example's own
  std::string missing{};  // why the case cannot run, when it cannot
  bool light = false;     // the caller's terminal a light one
};

void PrintTo(const ArtCase& c, std::ostream* os) {
  *os << c.name;
}

ArtCase FromCollection(const char* name, const char* file) {
  const fs::path path = kArt / file;
  if (!fs::exists(path)) return {name, "", "no ANSI art collection at " + kArt.string()};
  std::string art = ReadFile(path);
  art.resize(std::min(art.size(), art.find('\x1a', 1)));  // up to its end mark, as shown
  return {name, art};
}

class Utf8Caller : public ::testing::TestWithParam<ArtCase> {};

// The pane's rows 1-24 against the operator's screen, after the intro and
// after the success screen; the password typed with a typo that Backspace
// (DEL, as the client sends it) mends.
TEST_P(Utf8Caller, TmuxPaneShowsWhatTheOperatorsScreenShows) {
  const ArtCase& c = GetParam();
  ASSERT_TRUE(c.missing.empty()) << c.missing << " (the collection beside the source tree)";
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const char* telnet = TelnetClient();
  if (!telnet) GTEST_SKIP() << "no telnet client here (Debian's inetutils-telnet)";
  Tmux tmux(c.name, c.light);
  Options o{.args = {"--stdio", "--telnet", "--charset=auto", "--console={console}"},
            .lineKind = LineKind::TcpClient,
            .linePort = 0,
            .isolateDev = false,
            .consoleByName = true};
  o.config.reset();
  o.files = ExampleFiles(c.intro);
  o.env["WARDEX_LOG"] = "stderr";
  o.connectClient = [&](int port) {
    ASSERT_TRUE(tmux.Start(std::string(telnet) + " 127.0.0.1 " + std::to_string(port)));
  };
  DoorRun run(o);

  auto sameAsOperator = [&run](const TermModel& pane) {
    return static_cast<bool>(SamePicture(pane, RenderConsole(run.Console()), 1, 24));
  };
  auto operatorShows = [&run](const std::string& text) {
    return WaitConsoleScreen(
        run, [&](const TermModel& s) { return Shows(s, text); }, Millis(6000));
  };
  ASSERT_TRUE(operatorShows("Enter the password:")) << run.Stderr();
  run.WaitQuiet(Millis(300), Millis(3000));
  EXPECT_TRUE(tmux.WaitPane(sameAsOperator, Millis(3000)))
      << SamePicture(tmux.Pane(), RenderConsole(run.Console()), 1, 24).message();

  tmux.Type("wardx");
  tmux.Key("BSpace");
  tmux.Type("en");
  tmux.Key("Enter");
  ASSERT_TRUE(operatorShows("Press any key")) << run.Stderr();
  run.WaitQuiet(Millis(300), Millis(3000));
  EXPECT_TRUE(tmux.WaitPane(sameAsOperator, Millis(3000)))
      << SamePicture(tmux.Pane(), RenderConsole(run.Console()), 1, 24).message();

  tmux.Type("x");
  EXPECT_EQ(run.WaitExit(Millis(4000)), 0) << run.Stderr();
  EXPECT_NE(run.Stderr().find("; charset utf8 (auto: answered); tries 1;"), std::string::npos)
      << run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Screens, Utf8Caller,
                         ::testing::Values(ArtCase{"ExampleArt", ""},
                                           ArtCase{"ExampleArtOnALightTerminal", "", "", true},
                                           FromCollection("CollectionLogo",
                                                          "bbs-scene/logos/blooming.ans")),
                         [](const auto& info) { return std::string(info.param.name); });

// A password that holds CP437 0x82 ("é"), typed as UTF-8: in the pane of a
// UTF-8 terminal through the telnet client, and by a caller on a socket
// with --charset=utf8; in either letter case, as the password is matched.
TEST(Utf8Keys, AnAccentedPasswordTypedInUtf8LetsTheCallerIn) {
  Config config;
  config.password = "Caf\x82";
  {
    SCOPED_TRACE("a socket, --charset=utf8");
    DoorRun run({.args = {"--stdio", "--charset=utf8"},
                 .lineKind = LineKind::StdioSocket,
                 .linePort = 0,
                 .isolateDev = false,
                 .headless = true,
                 .config = config});
    ASSERT_TRUE(run.WaitCaller(FieldClear(config), Millis(4000))) << run.Stderr();
    run.TypeCaller("CAF\xC3\x89\r");
    ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(4000))) << run.Stderr();
    run.TypeCaller("x");
    EXPECT_EQ(run.WaitExit(Millis(3000)), 0);
  }
  const char* telnet = TelnetClient();
  if (!Have("tmux") || !telnet) GTEST_SKIP() << "the pane's case needs tmux and inetutils-telnet";
  SCOPED_TRACE("inetutils-telnet in a tmux pane, --charset=auto");
  Tmux tmux("accent");
  Options o{.args = {"--stdio", "--telnet", "--charset=auto"},
            .lineKind = LineKind::TcpClient,
            .linePort = 0,
            .isolateDev = false,
            .headless = true,
            .config = config};
  o.connectClient = [&](int port) {
    ASSERT_TRUE(tmux.Start(std::string(telnet) + " 127.0.0.1 " + std::to_string(port)));
  };
  DoorRun run(o);
  ASSERT_TRUE(
      tmux.WaitPane([](const TermModel& s) { return Shows(s, "Say the word."); }, Millis(6000)));
  std::this_thread::sleep_for(Millis(600));  // the prompt fades in
  tmux.Type("café");
  tmux.Key("Enter");
  ASSERT_TRUE(
      tmux.WaitPane([](const TermModel& s) { return Shows(s, "Welcome aboard."); }, Millis(6000)));
  tmux.Type("x");
  EXPECT_EQ(run.WaitExit(Millis(3000)), 0);
}

// ---------------------------------------------------------------------------
// OpenSSH: a sshd of the test's own on a loopback port, its host key and
// configuration in a folder of their own, the door run by ForceCommand in a
// Match block as README has it; the caller is Debian's ssh client in a tmux
// pane, a UTF-8 terminal that answers the door's probe.

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

class Sshd {
 public:
  // Empty when it runs; else why not.
  std::string Start(const fs::path& doorDir) {
    if (!fs::exists("/usr/sbin/sshd") || !Have("ssh") || !Have("ssh-keygen"))
      return "no OpenSSH here (Debian's openssh-server and openssh-client)";
    if (geteuid() != 0) return "sshd needs root to start sessions";
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);  // its privilege separation folder
    dir_ = doorDir.parent_path() / (doorDir.filename().string() + "-sshd");
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key && ssh-keygen -q -t " +
                     "ed25519 -N '' -f " + d + "/user_key && cp " + d + "/user_key.pub " + d +
                     "/authorized_keys")
                        .c_str()) != 0)
      return "ssh-keygen failed";
    port_ = FreePort();
    std::ofstream cfg(dir_ / "sshd_config");
    cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << d << "/host_key\n"
        << "PidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d << "/authorized_keys\n"
        << "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "PermitRootLogin prohibit-password\nPrintMotd no\nPrintLastLog no\n"
        << "Match User root\n"
        // On a pty, the caller's screen, the log goes to a file of the test's.
        << "    ForceCommand cd " << Quote(doorDir.string())
        << " && if [ -t 0 ]; then exec 2>>door.log; fi && WARDEX_LOG=stderr exec "
        << Quote(DoorRun::Binary().string()) << " --stdio --charset=auto\n"
        << "    PermitTTY yes\n    AllowTcpForwarding no\n    X11Forwarding no\n";
    cfg.close();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = d + "/sshd.log";
      // sshd's own messages to a file of the test's; without it they go
      // to the test's stderr, which is no worse.
      if (std::freopen(log.c_str(), "w", stderr) == nullptr) std::perror(log.c_str());
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (d + "/sshd_config").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (Accepts(port_)) return "";
      std::this_thread::sleep_for(Millis(30));
    }
    return "sshd did not start: " + ReadFile(dir_ / "sshd.log");
  }
  ~Sshd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The client's command line: with a pty (-tt) or none (-T).
  std::string Ssh(const char* ttyOption) const {
    return std::string("ssh ") + ttyOption + " -p " + std::to_string(port_) + " -i " +
           (dir_ / "user_key").string() +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR" +
           " -o BatchMode=yes root@127.0.0.1";
  }
  // The client in a pane, its exit code written to codeFile.
  std::string Client(const fs::path& codeFile) const {
    return Ssh("-tt") + "; echo $? >" + codeFile.string() + "; sleep 60";
  }

 private:
  fs::path dir_;
  int port_ = -1;
  pid_t pid_ = -1;
};

std::string ExitCode(const fs::path& file, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string code;
  while (code.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(file) >> code;
    std::this_thread::sleep_for(Millis(20));
  }
  return code;
}

TEST(OpenSsh, ForceCommandServesAUtf8CallerAndHangsUpWithoutAModem) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path door = fs::temp_directory_path() / ("wardex-e2e-ssh-" + std::to_string(getpid()));
  fs::create_directories(door);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{door};
  for (const auto& [name, content] : ExampleFiles()) std::ofstream(door / name) << content;
  Sshd sshd;
  if (std::string why = sshd.Start(door); !why.empty()) GTEST_SKIP() << why;

  // Let in: the box of the example in UTF-8 on the pane, then ssh ends
  // with the door's code.
  {
    Tmux tmux("ssh-in");
    ASSERT_TRUE(tmux.Start(sshd.Client(door / "code-in")));
    auto shows = [](const char* text) {
      return [text](const TermModel& s) { return Shows(s, text); };
    };
    ASSERT_TRUE(tmux.WaitPane(shows("Enter the password:"), Millis(8000)));
    EXPECT_TRUE(Shows(tmux.Pane(), "╔════")) << "the frame is not drawn in UTF-8";
    tmux.Type("warden");
    tmux.Key("Enter");
    ASSERT_TRUE(tmux.WaitPane(shows("Press any key"), Millis(6000)));
    tmux.Type("x");
    EXPECT_EQ(ExitCode(door / "code-in", Millis(4000)), "0");
  }
  // Turned away: three wrong tries; once the failure screen shows, the
  // session is over within 5 s (a modem's hang-up takes 7 s and more), and
  // no modem command reached the caller's screen.
  {
    Tmux tmux("ssh-away");
    ASSERT_TRUE(tmux.Start(sshd.Client(door / "code-away")));
    auto shows = [](const char* text) {
      return [text](const TermModel& s) { return Shows(s, text); };
    };
    ASSERT_TRUE(tmux.WaitPane(shows("Enter the password:"), Millis(8000)));
    for (const char* typed : {"one", "two", "three"}) {
      tmux.Type(typed);
      tmux.Key("Enter");
    }
    ASSERT_TRUE(tmux.WaitPane(shows("No more tries."), Millis(15000)));
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_EQ(ExitCode(door / "code-away", Millis(8000)), "2");
    EXPECT_LT(std::chrono::steady_clock::now() - shown, Millis(5000));
    EXPECT_FALSE(Shows(tmux.Pane(), "+++"));
    EXPECT_FALSE(Shows(tmux.Pane(), "ATH0"));
  }
  // No pty (ssh -T): the door's stdin and stdout are sshd's pipes, no
  // caller's line. It serves no call and ends with 1, its reason on the
  // stderr sshd hands back to the client.
  {
    const fs::path err = door / "err-no-pty";
    const auto start = std::chrono::steady_clock::now();
    const int status =
        std::system((sshd.Ssh("-T") + " </dev/null >/dev/null 2>" + err.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("wardex: "), std::string::npos) << ReadFile(err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(8000));
  }
  // Each try is logged with the ssh client's address and port, from
  // SSH_CONNECTION on the session's pty, as fail2ban counts them.
  std::istringstream log(ReadFile(door / "door.log"));
  std::ofstream authLog(door / "auth.log");
  int tries = 0;
  for (std::string line; std::getline(log, line);)
    if (line.rfind("wardex: try: wrong; line stdin (ssh, tty /dev/pts/", 0) == 0 &&
        line.find("); peer 127.0.0.1:") != std::string::npos) {
      ++tries;
      authLog << "Dec 22 16:30:00 bbs wardex[4711]: " << line.substr(8) << "\n";
    }
  authLog.close();
  EXPECT_EQ(tries, 3) << ReadFile(door / "door.log");
  if (std::system("command -v fail2ban-regex >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs fail2ban-regex (Debian's fail2ban)";
  const std::string check = std::string("sh ") + WARDEX_SOURCE_DIR + "/contrib/fail2ban/check.sh " +
                            (door / "auth.log").string() +
                            " '127.0.0.1 127.0.0.1 127.0.0.1' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(door / "auth.log");
}

}  // namespace
}  // namespace e2e
