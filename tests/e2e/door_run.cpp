#include "door_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace e2e {

namespace fs = std::filesystem;

std::string Config::Text() const {
  std::ostringstream out;
  auto line = [&](const std::string& value) { out << value << "\r\n"; };
  line(password);
  line(introFile);
  line(failureMessage);
  line(failureFile);
  line(successMessage);
  line(successFile);
  line(wrongTryMessage);
  line(emptyInputMessage);
  line(promptMessage);
  line(std::string(1, echoChar));
  for (int n :
       {maxTries, timeLimit, inputColour, messageColour, inputX, inputY, messageX, messageY})
    line(std::to_string(n));
  return out.str();
}

std::string IntroScreen() {
  // A double frame in cyan on rows 2-6, a yellow title in it, CP437 bytes.
  std::string s = "\x1b[0m\x1b[2J\x1b[2;5H\x1b[0;36m\xC9";
  s += std::string(30, '\xCD') + "\xBB";
  for (int row = 3; row <= 5; ++row)
    s += "\x1b[" + std::to_string(row) + ";5H\xBA" + std::string(30, ' ') + "\xBA";
  s += "\x1b[6;5H\xC8" + std::string(30, '\xCD') + "\xBC";
  s += "\x1b[4;12H\x1b[1;33mWARDEX TEST BBS\x1b[0;37m";
  s += "\x1b[8;1H\x1b[0;1;32mThe gate is guarded.\r\n\x1b[0;37mSay the word.";
  return s;
}

namespace {

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string MakeTempDir(const char* pattern) {
  std::string path = (fs::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return path;
}

std::string PtyName(int fd) {
  char name[128];
  if (ttyname_r(fd, name, sizeof name) != 0) throw std::runtime_error("ttyname_r");
  return name;
}

// What the child does to give itself a private /dev. Everything it needs is
// built before the fork; the child makes system calls only.
struct DevPlan {
  std::string stage;
  std::vector<std::pair<std::string, std::string>> binds;  // source, target file
  std::string ptsTarget, ptmxLink;
};

[[noreturn]] void ChildFail(const char* what) {
  char buffer[256];
  int n = std::snprintf(buffer, sizeof buffer, "e2e child: %s: %s\n", what, std::strerror(errno));
  if (n > 0) (void)!write(2, buffer, static_cast<std::size_t>(n));
  _exit(126);
}

void ChildIsolate(const DevPlan& plan) {
  if (unshare(CLONE_NEWNS) != 0) ChildFail("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail("make / private");
  if (mount("wardex-dev", plan.stage.c_str(), "tmpfs", MS_NOSUID, "mode=755") != 0)
    ChildFail("tmpfs");
  for (const auto& [source, target] : plan.binds) {
    int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) ChildFail("create node");
    close(fd);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ChildFail(source.c_str());
  }
  if (mkdir(plan.ptsTarget.c_str(), 0755) != 0) ChildFail("mkdir pts");
  if (mount("/dev/pts", plan.ptsTarget.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    ChildFail("bind /dev/pts");
  if (symlink("pts/ptmx", plan.ptmxLink.c_str()) != 0) ChildFail("ptmx link");
  if (mount(plan.stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) ChildFail("move /dev");
}

}  // namespace

bool DoorRun::StdioLine() const {
  return options_.lineKind == LineKind::StdioPty || options_.lineKind == LineKind::StdioSocket ||
         options_.lineKind == LineKind::TelnetClient || options_.lineKind == LineKind::TcpClient;
}

bool DoorRun::SocketLine() const {
  return options_.lineKind == LineKind::StdioSocket || options_.lineKind == LineKind::FdSocket ||
         options_.lineKind == LineKind::TelnetClient || options_.lineKind == LineKind::FdListener ||
         options_.lineKind == LineKind::TcpClient;
}

int LoopbackListener(sockaddr_in& address, int backlog) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("loopback listener failed");
  return listener;
}

namespace {

std::pair<std::string, int> AddressOf(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return {text, ntohs(address.sin_port)};
}

// The two ends of the door's end of a TCP line.
TcpEnds EndsOf(int fd) {
  sockaddr_in peer{}, own{};
  socklen_t size = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
  size = sizeof own;
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
  TcpEnds ends;
  std::tie(ends.callerIp, ends.callerPort) = AddressOf(peer);
  std::tie(ends.doorIp, ends.doorPort) = AddressOf(own);
  return ends;
}

// The caller's socket bound to a loopback address of its own, when given.
void BindCaller(int fd, const std::string& address) {
  if (address.empty()) return;
  sockaddr_in own{};
  own.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &own.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
    throw std::runtime_error("cannot bind the caller to " + address);
}

// The connection a listener has or soon gets; the listener is closed.
int AcceptOne(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (poll(&ready, 1, 5000) != 1) throw std::runtime_error("no connection came");
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (fd < 0) throw std::runtime_error("accept failed");
  return fd;
}

}  // namespace

void DoorRun::ConnectTcp(int buffers) {
  sockaddr_in address;
  const int listener = LoopbackListener(address);
  lineMaster_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  BindCaller(lineMaster_, options_.callerAddress);
  // Set before the connection: the window is agreed on as it opens.
  if (lineMaster_ < 0 ||
      setsockopt(lineMaster_, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers) != 0 ||
      connect(lineMaster_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("loopback connection failed");
  lineSlave_ = AcceptOne(listener);
  lineEnds_ = EndsOf(lineSlave_);
  if (setsockopt(lineSlave_, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers) != 0)
    throw std::runtime_error("SO_SNDBUF");
}

// Starts the telnet client on a pty of its own against a loopback listener
// and takes its connection: the door's end of the line.
void DoorRun::ConnectTelnetClient() {
  sockaddr_in address;
  const int listener = LoopbackListener(address);
  const std::string port = std::to_string(ntohs(address.sin_port));
  winsize window{};
  window.ws_col = 80;
  window.ws_row = 25;
  int clientSlave = -1;
  if (openpty(&lineMaster_, &clientSlave, nullptr, nullptr, &window) != 0)
    throw std::runtime_error("openpty (telnet client) failed");
  tcgetattr(lineMaster_, &lineTermiosStart_);
  clientPid_ = fork();
  if (clientPid_ < 0) throw std::runtime_error("fork failed");
  if (clientPid_ == 0) {
    setsid();
    ioctl(clientSlave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(clientSlave, fd);
    close_range(3, ~0U, 0);
    setenv("TERM", "ansi", 1);
    // Debian's stock client, under its own name where the alternatives
    // point "telnet" elsewhere.
    std::vector<const char*> args{"telnet"};
    if (!options_.callerAddress.empty())
      args.insert(args.end(), {"-b", options_.callerAddress.c_str()});
    args.insert(args.end(), {"127.0.0.1", port.c_str(), nullptr});
    for (const char* client : {"inetutils-telnet", "telnet"})
      execvp(client, const_cast<char* const*>(args.data()));
    _exit(127);
  }
  close(clientSlave);
  lineSlave_ = AcceptOne(listener);
  lineEnds_ = EndsOf(lineSlave_);
}

// The caller's end of the line (lineMaster_) and the door's (lineSlave_);
// linePath is the door's end's path when it is a pty.
void DoorRun::OpenLine(std::string& linePath) {
  switch (options_.lineKind) {
    case LineKind::ComPty:
      if (!options_.isolateDev || options_.linePort < 1 || options_.linePort > 4) return;
      break;
    case LineKind::StdioSocket:
    case LineKind::FdSocket: {
      if (options_.tcpLineBuffers > 0) {
        ConnectTcp(options_.tcpLineBuffers);
        return;
      }
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair failed");
      lineMaster_ = pair[0];
      lineSlave_ = pair[1];
      return;
    }
    case LineKind::TelnetClient: ConnectTelnetClient(); return;
    case LineKind::FdListener: {
      sockaddr_in address;
      lineSlave_ = LoopbackListener(address);
      return;
    }
    case LineKind::TcpClient: {
      sockaddr_in address;
      const int listener = LoopbackListener(address);
      if (options_.connectClient) options_.connectClient(ntohs(address.sin_port));
      lineSlave_ = AcceptOne(listener);
      lineEnds_ = EndsOf(lineSlave_);
      return;
    }
    default: break;
  }
  if (openpty(&lineMaster_, &lineSlave_, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty (line) failed");
  tcgetattr(lineMaster_, &lineTermiosStart_);
  linePath = PtyName(lineSlave_);
  if (options_.lineDenied && fchmod(lineSlave_, 0) != 0) throw std::runtime_error("fchmod");
  if (options_.lineStopped) tcflow(lineSlave_, TCOOFF);
}

fs::path DoorRun::Binary() {
  return WARDEX_BINARY;
}

std::string DoorRun::IsolationUnavailable() {
  static const std::string reason = [] {
    std::string stage = MakeTempDir("wardex-e2e-probe-XXXXXX");
    pid_t pid = fork();
    if (pid == 0) {
      if (unshare(CLONE_NEWNS) != 0) _exit(1);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
      if (mount("probe", stage.c_str(), "tmpfs", 0, nullptr) != 0) _exit(3);
      if (mount("/dev/null", (stage + "/..").c_str(), nullptr, MS_BIND, nullptr) == 0) _exit(4);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rmdir(stage.c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    switch (code) {
      case 0: return std::string();
      case 1:
        return std::string(
            "no private mount namespace here (unshare(CLONE_NEWNS) refused; needs root)");
      case 2: return std::string("mounts cannot be made private here");
      case 3: return std::string("no tmpfs mount allowed here");
      default: return std::string("mount namespace probe failed");
    }
  }();
  return reason;
}

DoorRun::DoorRun(Options options) : options_(std::move(options)) {
  dir_ = MakeTempDir("wardex-e2e-XXXXXX");
  if (options_.config) {
    const Config& c = *options_.config;
    WriteFile(dir_ / "WARDEX.CFG", c.Text());
    std::map<std::string, std::string> screens{{c.introFile, IntroScreen()},
                                               {c.successFile, kSuccessScreen},
                                               {c.failureFile, kFailureScreen}};
    for (const auto& [name, content] : screens)
      if (!options_.files.count(name)) WriteFile(dir_ / name, content);
  }
  for (const auto& [name, content] : options_.files) WriteFile(dir_ / name, content);
  if (options_.prepare) options_.prepare(dir_);

  int consoleSlave = -1;
  std::string consolePath;
  if (!options_.headless) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options_.columns);
    size.ws_row = static_cast<unsigned short>(options_.rows);
    if (openpty(&consoleMaster_, &consoleSlave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty (console) failed");
    tcgetattr(consoleMaster_, &consoleTermiosStart_);
    consolePath = PtyName(consoleSlave);
  }
  DevPlan plan;
  if (options_.isolateDev) {
    devStage_ = MakeTempDir("wardex-e2e-dev-XXXXXX");
    plan.stage = devStage_.string();
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"})
      plan.binds.emplace_back(std::string("/dev/") + node, plan.stage + "/" + node);
    plan.ptsTarget = plan.stage + "/pts";
    plan.ptmxLink = plan.stage + "/ptmx";
  }
  if (options_.isolateDev && !options_.devLog.empty())
    plan.binds.emplace_back(options_.devLog, plan.stage + "/log");
  std::string linePath;
  OpenLine(linePath);
  if (options_.lineKind == LineKind::ComPty && !linePath.empty())
    plan.binds.emplace_back(linePath, plan.stage + "/ttyS" + std::to_string(options_.linePort - 1));
  const bool stdio = StdioLine();
  const bool consoleOnStdio = !options_.headless && !options_.consoleByName && !stdio;
  int outPipe[2] = {-1, -1}, errPipe[2], wake[2];
  if (!consoleOnStdio && !stdio && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(wake, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");

  std::string binary = options_.program.empty() ? Binary().string() : options_.program;
  std::vector<std::string> argStore = options_.wrapper;
  argStore.push_back(binary);
  for (std::string a : options_.args) {
    for (const auto& [key, value] : {std::pair{std::string("{line}"), linePath},
                                     std::pair{std::string("{console}"), consolePath},
                                     std::pair{std::string("{dir}"), dir_.string()}})
      if (std::size_t at = a.find(key); at != std::string::npos) a.replace(at, key.size(), value);
    argStore.push_back(a);
  }
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& [key, value] : options_.env) envStore.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = options_.workingDir.empty() ? dir_.string() : options_.workingDir;
  const int keepFrom = options_.lineKind == LineKind::FdPty ||
                               options_.lineKind == LineKind::FdSocket ||
                               options_.lineKind == LineKind::FdListener
                           ? 4
                           : 3;

  start_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    if (stdio) {
      if (options_.lineKind == LineKind::StdioPty) ioctl(lineSlave_, TIOCSCTTY, 0);
      dup2(lineSlave_, 0);
      dup2(lineSlave_, 1);
    } else if (consoleOnStdio) {
      if (options_.controllingTty) ioctl(consoleSlave, TIOCSCTTY, 0);
      dup2(consoleSlave, 0);
      dup2(consoleSlave, 1);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(outPipe[1], 1);
    }
    if (keepFrom == 4) dup2(lineSlave_, 3);
    dup2(errPipe[1], 2);
    if (options_.isolateDev) ChildIsolate(plan);
    if (chdir(dir.c_str()) != 0) ChildFail("chdir");
    close_range(static_cast<unsigned>(keepFrom), ~0U, 0);
    // Root passes permission checks; without these the line's mode counts.
    if (options_.lineDenied)
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) ChildFail("drop a capability");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    ChildFail("execv");
  }
  // A console the door opens by name is held open here until then: a pty
  // master reads as ended while no slave is open.
  if (options_.consoleByName)
    heldConsole_ = consoleSlave;
  else if (consoleSlave >= 0)
    close(consoleSlave);
  // A pty's lineSlave_ stays open here, as a BBS holds its line: the line's
  // far end then sees the door's end come and go without a hang-up of its
  // own. A socket's other end is the door's alone.
  if (SocketLine()) {
    close(lineSlave_);
    lineSlave_ = -1;
  }
  if (outPipe[1] >= 0) close(outPipe[1]);
  close(errPipe[1]);
  stdoutPipe_ = outPipe[0];
  stderrPipe_ = errPipe[0];
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  caller_.open = lineMaster_ >= 0;
  console_.open = consoleMaster_ >= 0;
  reader_ = std::thread([this] { ReaderLoop(); });
}

DoorRun::~DoorRun() {
  PaceCaller(0);
  StopFlood();
  if (!exitCode_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (clientPid_ > 0) {
    kill(clientPid_, SIGKILL);
    waitpid(clientPid_, nullptr, 0);
  }
  {
    std::lock_guard lock(mutex_);
    stopReader_ = true;
  }
  (void)!write(wakeWrite_, "x", 1);
  reader_.join();
  for (int fd : {heldConsole_, consoleMaster_, lineMaster_, lineSlave_, stdoutPipe_, stderrPipe_,
                 wakeRead_, wakeWrite_})
    if (fd >= 0) close(fd);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
  if (!devStage_.empty()) fs::remove(devStage_, ignored);
}

std::int64_t DoorRun::MicrosSinceStart() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

void DoorRun::ReaderLoop() {
  bool outOpen = stdoutPipe_ >= 0, errOpen = true;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> which;  // 0 console, 1 caller, 2 stdout, 3 stderr, 4 wake
    auto add = [&](int fd, int tag) {
      fds.push_back({fd, POLLIN, 0});
      which.push_back(tag);
    };
    std::size_t callerRoom = 4096;  // what the caller reads at most this time
    int timeoutMs = 1000;
    {
      std::lock_guard lock(mutex_);
      if (stopReader_) return;
      if (console_.open && !consolePaused_) add(consoleMaster_, 0);
      if (trickle_ > 0) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - trickleFrom_).count();
        const auto allowed = static_cast<std::uint64_t>(elapsed * trickle_);
        callerRoom = allowed > trickled_ ? std::min<std::uint64_t>(allowed - trickled_, 4096) : 0;
        timeoutMs = std::max(1, 1000 / trickle_);
      }
      if (caller_.open && !callerPaused_ && callerRoom > 0) add(lineMaster_, 1);
    }
    if (outOpen) add(stdoutPipe_, 2);
    if (errOpen) add(stderrPipe_, 3);
    add(wakeRead_, 4);
    if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, which[i] == 1 ? callerRoom : sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      std::int64_t now = MicrosSinceStart();
      if (which[i] == 1 && n > 0) trickled_ += static_cast<std::uint64_t>(n);
      switch (which[i]) {
        case 0:
        case 1: {
          Stream& s = which[i] == 0 ? console_ : caller_;
          if (n <= 0) {
            s.open = false;  // the door's side is gone (EIO) or the fd hung up
            break;
          }
          s.bytes.append(buffer, static_cast<std::size_t>(n));
          s.microsAt.insert(s.microsAt.end(), static_cast<std::size_t>(n), now);
          if (which[i] == 1 && options_.hangUpOnAth &&
              s.bytes.find("ATH0\n\r") != std::string::npos) {
            close(lineMaster_);
            lineMaster_ = -1;
            s.open = false;
          }
          break;
        }
        case 2:
          if (n <= 0)
            outOpen = false;
          else
            stdout_.append(buffer, static_cast<std::size_t>(n));
          break;
        case 3:
          if (n <= 0)
            errOpen = false;
          else
            stderr_.append(buffer, static_cast<std::size_t>(n));
          break;
        case 4:
          if (closeCaller_ && lineMaster_ >= 0) {
            close(lineMaster_);
            lineMaster_ = -1;
            caller_.open = false;
          }
          if (closeConsole_ && consoleMaster_ >= 0) {
            close(consoleMaster_);
            consoleMaster_ = -1;
            console_.open = false;
          }
          break;
      }
      changed_.notify_all();
    }
  }
}

bool DoorRun::WaitFor(Stream DoorRun::*stream, const std::string& needle, Millis timeout,
                      std::size_t from) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const Stream& s = this->*stream;
    return s.bytes.size() >= from && s.bytes.find(needle, from) != std::string::npos;
  });
}

bool DoorRun::WaitCaller(const std::string& needle, Millis timeout, std::size_t from) {
  return WaitFor(&DoorRun::caller_, needle, timeout, from);
}

bool DoorRun::WaitConsole(const std::string& needle, Millis timeout, std::size_t from) {
  return WaitFor(&DoorRun::console_, needle, timeout, from);
}

void DoorRun::WaitQuiet(Millis quiet, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t before = caller_.bytes.size() + console_.bytes.size();
    if (!changed_.wait_for(lock, quiet,
                           [&] { return caller_.bytes.size() + console_.bytes.size() != before; }))
      return;
    if (std::chrono::steady_clock::now() > deadline) return;
  }
}

void DoorRun::TypeCaller(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (lineMaster_ >= 0) (void)!write(lineMaster_, bytes.data(), bytes.size());
}

void DoorRun::TypeConsole(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (consoleMaster_ >= 0) (void)!write(consoleMaster_, bytes.data(), bytes.size());
}

void DoorRun::PauseCaller(bool paused) {
  std::lock_guard lock(mutex_);
  callerPaused_ = paused;
  (void)!write(wakeWrite_, "x", 1);
}

void DoorRun::PaceCaller(int bitsPerSecond) {
  if (pacer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopPacer_ = true;
    }
    changed_.notify_all();
    pacer_.join();
    stopPacer_ = false;
  }
  if (lineSlave_ < 0 || isatty(lineSlave_) != 1) return;
  if (bitsPerSecond > 0) {
    pacer_ = std::thread([this, bitsPerSecond] { PacerLoop(bitsPerSecond); });
  } else if (options_.lineStopped) {
    tcflow(lineSlave_, TCOON);
  }
}

// The line's output is stopped (tcflow on the door's end) but while the
// bytes read so far lag behind what the buffer and the line's speed allow
// since pacing began; then it is let go until more have come.
void DoorRun::PacerLoop(int bitsPerSecond) {
  const double microsPerByte = 10e6 / bitsPerSecond;
  const auto begun = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  const std::size_t first = caller_.bytes.size();
  tcflow(lineSlave_, TCOOFF);
  while (!stopPacer_) {
    const double elapsed =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
    const auto allowed =
        first + kPacedBufferBytes + static_cast<std::size_t>(elapsed / microsPerByte);
    const std::size_t had = caller_.bytes.size();
    if (had < allowed) {
      tcflow(lineSlave_, TCOON);
      changed_.wait_for(lock, Millis(20), [&] { return stopPacer_ || caller_.bytes.size() > had; });
      tcflow(lineSlave_, TCOOFF);
    } else {
      const auto ahead = static_cast<std::int64_t>((had + 1 - allowed) * microsPerByte);
      changed_.wait_for(lock, std::chrono::microseconds(ahead), [&] { return stopPacer_; });
    }
  }
  tcflow(lineSlave_, TCOON);
}

void DoorRun::FloodCaller(const std::string& pattern, double bytesPerSecond) {
  StopFlood();
  {
    std::lock_guard lock(mutex_);
    if (lineMaster_ < 0) return;
    floodFd_ = dup(lineMaster_);
  }
  if (floodFd_ < 0) return;
  // Its own descriptor that never waits; a pty master's flags are shared
  // with the reader's, which polls before it reads.
  fcntl(floodFd_, F_SETFL, fcntl(floodFd_, F_GETFL) | O_NONBLOCK);
  stopFlood_ = false;
  flooded_ = 0;
  flooder_ = std::thread(
      [this, pattern, bytesPerSecond] { FloodLoop(floodFd_, pattern, bytesPerSecond); });
}

void DoorRun::FloodLoop(int fd, std::string pattern, double bytesPerSecond) {
  std::string block;
  while (block.size() < 65536) block += pattern;
  const auto begun = std::chrono::steady_clock::now();
  struct stat info {};
  const bool socket = fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  std::size_t at = 0;  // where in the pattern the next write begins
  std::uint64_t offered = 0;
  while (!stopFlood_) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (offered >= elapsed * bytesPerSecond) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const std::size_t size = std::min<std::size_t>(block.size() - at % pattern.size(), 16384);
    // A socket the door has shut down must not stop the tests with SIGPIPE.
    const char* from = block.data() + at % pattern.size();
    const ssize_t n = socket ? send(fd, from, size, MSG_NOSIGNAL) : write(fd, from, size);
    if (n > 0) {
      flooded_ += static_cast<std::uint64_t>(n);
      at += static_cast<std::size_t>(n);
    }
    // What the line refused is offered again: the sender is held back.
    offered = n > 0 ? offered + static_cast<std::uint64_t>(n) : offered;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 10);
    }
  }
}

std::uint64_t DoorRun::StopFlood() {
  if (flooder_.joinable()) {
    stopFlood_ = true;
    flooder_.join();
  }
  if (floodFd_ >= 0) close(floodFd_);
  floodFd_ = -1;
  return flooded_;
}

void DoorRun::TrickleCaller(int bytesPerSecond) {
  std::lock_guard lock(mutex_);
  trickle_ = bytesPerSecond;
  trickleFrom_ = std::chrono::steady_clock::now();
  trickled_ = 0;
  (void)!write(wakeWrite_, "x", 1);
}

void DoorRun::PauseConsole(bool paused) {
  std::lock_guard lock(mutex_);
  consolePaused_ = paused;
  (void)!write(wakeWrite_, "x", 1);
}

void DoorRun::ResizeConsole(int columns, int rows) {
  std::lock_guard lock(mutex_);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (consoleMaster_ >= 0) ioctl(consoleMaster_, TIOCSWINSZ, &size);
}

void DoorRun::CloseCaller() {
  std::unique_lock lock(mutex_);
  closeCaller_ = true;
  (void)!write(wakeWrite_, "x", 1);
  changed_.wait_for(lock, Millis(1000), [&] { return lineMaster_ < 0; });
}

void DoorRun::CloseConsole() {
  std::unique_lock lock(mutex_);
  closeConsole_ = true;
  (void)!write(wakeWrite_, "x", 1);
  changed_.wait_for(lock, Millis(1000), [&] { return consoleMaster_ < 0; });
}

void DoorRun::Signal(int sig) {
  if (!exitCode_) kill(pid_, sig);
}

std::optional<int> DoorRun::WaitExit(Millis timeout) {
  if (exitCode_) return exitCode_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitMicros_ = MicrosSinceStart();
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    usleep(2000);
  }
  // Take in what the door wrote before it ended: the console stream ends
  // once drained; the line, held open here, goes quiet.
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, Millis(500), [&] { return !console_.open; });
  }
  WaitQuiet(Millis(100), Millis(500));
  return exitCode_;
}

long DoorRun::CpuTicks() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

Stream DoorRun::Caller() {
  std::lock_guard lock(mutex_);
  return caller_;
}

Stream DoorRun::Console() {
  std::lock_guard lock(mutex_);
  return console_;
}

std::string DoorRun::Stderr() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::string DoorRun::Stdout() {
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::optional<termios> DoorRun::ConsoleTermiosNow() {
  std::lock_guard lock(mutex_);
  termios t{};
  if (consoleMaster_ < 0 || tcgetattr(consoleMaster_, &t) != 0) return std::nullopt;
  return t;
}

std::optional<termios> DoorRun::LineTermiosNow() {
  std::lock_guard lock(mutex_);
  termios t{};
  if (lineMaster_ < 0 || tcgetattr(lineMaster_, &t) != 0) return std::nullopt;
  return t;
}

}  // namespace e2e
