// A stand-in BBS host for one call, as docs/hosts.md's hosts run a door:
// it takes one caller's TCP connection on loopback, writes the drop files
// as that host does (names, letter case, line ends, the values it puts in
// them), starts the door with the command line the page gives for it (on
// a pty the host bridges to the caller, or with the caller's own socket),
// and after the door, whatever its exit code, goes on to its menu: "MENU"
// written to the caller a write at a time, as a host writes its screens.
//
//   wardex_stand_in_host --setup=ID --door=BIN --door-dir=DIR --bbs-dir=DIR
//       --block=FILE [--door-env=NAME=VALUE]... [--sigpipe=ignore]
//
// ID is the page's stand-in name; FILE holds the page's block for it. The
// page's example paths become the run's: /usr/bin/wardex the door,
// /srv/wardex its folder, /srv/bbs the host's. Stdout says what happened,
// a line each: "PORT n" once listening, "DOOR code" (128 + the signal when
// killed), then what the host did after the door: "HOST menu sent", "HOST
// hung up: ..." (a failed write, taken for the caller's hang-up, the node
// freed) or "HOST caller gone". Unless --sigpipe=ignore, SIGPIPE keeps its
// default: a host killed by it ends so, its node left in use. The front
// gate's "host" is systemd's socket activation: the connection on the
// door's stdin and stdout, and a stand-in BBS behind it that greets with
// "MENU".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Args {
  std::string setup, door, doorDir, bbsDir, block;
  std::vector<std::string> doorEnv;
  bool ignoreSigpipe = false;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "stand-in host: %s\n", why.c_str());
  std::exit(3);
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

void MakeDirs(const std::string& path) {
  std::string so_far;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    so_far += part + "/";
    mkdir(so_far.c_str(), 0755);
  }
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The page's example paths as this run's.
std::string Localised(const Args& a, std::string text) {
  text = Replace(text, "/usr/bin/wardex", a.door);
  text = Replace(text, "/srv/wardex", a.doorDir);
  return Replace(text, "/srv/bbs", a.bbsDir);
}

// The rest of the block's line that starts with key, blanks around it off.
std::string Field(const std::string& block, std::string_view key) {
  std::stringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    std::string rest = line.substr(at + key.size());
    rest.erase(0, rest.find_first_not_of(" :="));
    rest.erase(rest.find_last_not_of(' ') + 1);
    return rest;
  }
  Fail("the block has no " + std::string(key));
}

// The strings of an hjson array: [ "a", "b" ].
std::vector<std::string> Strings(const std::string& array) {
  std::vector<std::string> out;
  for (std::size_t at = array.find('"'); at != std::string::npos;) {
    const std::size_t end = array.find('"', at + 1);
    if (end == std::string::npos) break;
    out.push_back(array.substr(at + 1, end - at - 1));
    at = array.find('"', end + 1);
  }
  return out;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream words(line);
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

std::string Lines(const std::vector<std::string>& lines, const char* eol) {
  std::string s;
  for (const std::string& line : lines) s += line + eol;
  return s;
}

int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    Fail("no listener");
  port = ntohs(address.sin_port);
  return fd;
}

// How a host runs its door, and the drop files it writes for a caller on
// node 1 with 60 minutes left (fd: the caller's socket, as the host has it).
struct Host {
  enum class Io { Socket, Pty, FrontGate } io;
  int rows = 24, columns = 80;   // the pty's size
  bool stderrOnPty = false;      // the door's stderr is the caller's pty
  bool stripLfNul = false;       // the host drops LF and NUL from the caller's input
  bool hangUpKillsDoor = false;  // a caller who hangs up has his door killed (SIGHUP)
};

struct Run {
  std::vector<std::string> argv;  // run as is (execvp)
  std::string cwd;
};

std::string Door32(const std::string& comm, const std::string& handle, const std::string& bbs,
                   const std::string& minutes, const char* eol) {
  return Lines({comm, handle, "38400", bbs, "1", "Jane Doe", "jane", "20", minutes, "1", "1"}, eol);
}

// DOOR.SYS's 52 lines as a GAP host writes them: COM1:, node 1, the caller's
// name, the minutes on 19, the handle on 36.
std::string DoorSys(const char* eol) {
  std::vector<std::string> v(52, "0");
  v[0] = "COM1:";
  v[3] = "1";
  v[9] = "Jane Doe";
  v[13] = "SECRET";
  v[18] = "60";
  v[35] = "jane";
  return Lines(v, eol);
}

std::string DorInfo(const char* eol) {
  return Lines({"STAND-IN BBS", "Sys", "Op", "COM1", "38400 BAUD,N,8,1", "0", "Jane", "Doe",
                "Springfield", "1", "30", "60", "-1"},
               eol);
}

std::string Script(const Args& a, const std::string& block) {
  const std::string path = a.bbsDir + "/wardex-door.sh";
  WriteFile(path, Localised(a, block), 0755);
  return path;
}

// Each setup: what the host writes, and the door's command line from the
// page's block.
Run Prepare(const Args& a, Host& host, int fd) {
  const std::string sock = std::to_string(fd);
  const std::string& b = a.block;
  const std::string node = a.bbsDir + "/node1";
  MakeDirs(node);
  if (a.setup == "synchronet-socket" || a.setup == "synchronet-stdio") {
    // xtrn_sec.cpp: DOOR32.SYS in the node folder, LF alone for a native
    // program; a socket door gets comm type 2 and the caller's socket, a
    // standard-I/O door 0 and INVALID_SOCKET.
    const bool socketIo = a.setup == "synchronet-socket";
    host.io = socketIo ? Host::Io::Socket : Host::Io::Pty;
    const std::string drop = node + "/DOOR32.SYS";
    WriteFile(drop,
              Door32(socketIo ? "2" : "0", socketIo ? sock : "-1", "Synchronet 3.20", "60", "\n"));
    const std::string command = Replace(Localised(a, Field(b, "Command Line")), "%f", drop);
    // Without the "Use Shell" option the command line is split into words
    // and run as they are.
    return {Words(command), Localised(a, Field(b, "Start-up Directory"))};
  }
  if (a.setup == "mystic-d3") {
    // Mystic: every drop file in the node's temporary folder (%P), LF alone.
    host.io = Host::Io::Socket;
    const std::string temp = node + "/temp/";
    MakeDirs(temp);
    WriteFile(temp + "door32.sys", Door32("2", sock, "Mystic 1.12", "60", "\n"));
    WriteFile(temp + "door.sys", DoorSys("\n"));
    const std::string command = Replace(Localised(a, Field(b, "Data")), "%P", temp);
    return {Words(command), a.bbsDir};
  }
  if (a.setup == "enigma-stdio") {
    // dropfile.js: door32.sys in node<N>/ of the drop-file folder, CR LF,
    // comm type 2 and -1, 546 minutes. door.js: the door on a pty of the
    // caller's size, its stderr too; killed when the caller hangs up.
    host.io = Host::Io::Pty;
    host.rows = 25;
    host.stderrOnPty = true;
    host.hangUpKillsDoor = true;
    const std::string drops = a.bbsDir + "/drop/node1";
    MakeDirs(drops);
    WriteFile(drops + "/door32.sys", Door32("2", "-1", "ENiGMA BBS", "546", "\r\n"));
    std::vector<std::string> argv{Localised(a, Field(b, "cmd:"))};
    for (const std::string& arg : Strings(Field(b, "args:")))
      argv.push_back(Replace(Localised(a, arg), "{dropFilePath}", drops + "/door32.sys"));
    return {argv, Localised(a, Field(b, "cwd:"))};
  }
  if (a.setup == "mbse-stdio") {
    // MBSE: the drop files in the user's home, CR LF, DOOR32.SYS line 1
    // always 1; the door on the session's tty; /H as the script's argument.
    host.io = Host::Io::Pty;
    host.stderrOnPty = true;
    const std::string home = a.bbsDir + "/home/jane";
    MakeDirs(home);
    WriteFile(home + "/door32.sys", Door32("1", "1", "MBSE BBS", "60", "\r\n"));
    WriteFile(home + "/door.sys", DoorSys("\r\n"));
    WriteFile(home + "/dorinfo1.def", DorInfo("\r\n"));
    return {{Script(a, b), home}, home};
  }
  if (a.setup == "magicka-socket" || a.setup == "magicka-stdio") {
    // doors.c: door32.sys, door.sys and dorinfo1.def in node<N>/, lower
    // case, CR LF; the command with the node and the socket as arguments;
    // with Stdio an 80x24 pty, LF and NUL stripped from the caller's input.
    host.io = a.setup == "magicka-socket" ? Host::Io::Socket : Host::Io::Pty;
    host.stripLfNul = true;
    WriteFile(node + "/door32.sys", Door32("2", sock, "Magicka 0.14", "60", "\r\n"));
    WriteFile(node + "/door.sys", DoorSys("\r\n"));
    WriteFile(node + "/dorinfo1.def", DorInfo("\r\n"));
    return {{Script(a, b), "1", sock}, a.bbsDir};
  }
  if (a.setup == "front-gate") {
    host.io = Host::Io::FrontGate;
    return {Words(Localised(a, Field(b, "ExecStart"))), a.doorDir};
  }
  Fail("no such setup: " + a.setup);
}

pid_t StartDoor(const Args& a, const Run& run, const Host& host, int fd, int ptySlave, int logFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  signal(SIGPIPE, SIG_DFL);
  if (chdir(run.cwd.c_str()) != 0) _exit(126);
  for (const std::string& e : a.doorEnv) putenv(const_cast<char*>(e.c_str()));
  const int null = open("/dev/null", O_RDWR);
  switch (host.io) {
    case Host::Io::Socket:
      // The caller's socket stays at its number, open across the exec.
      fcntl(fd, F_SETFD, 0);
      dup2(null, 0);
      dup2(null, 1);
      dup2(logFd, 2);
      break;
    case Host::Io::Pty:
      setsid();
      dup2(ptySlave, 0);
      dup2(ptySlave, 1);
      dup2(host.stderrOnPty ? ptySlave : logFd, 2);
      ioctl(0, TIOCSCTTY, 1);
      close(ptySlave);
      break;
    case Host::Io::FrontGate:
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(logFd, 2);
      break;
  }
  std::vector<char*> argv;
  for (const std::string& s : run.argv) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Bridges the caller and the door's pty until the door has ended and its
// output is out; false when the caller hung up meanwhile.
bool Bridge(const Host& host, int caller, int master, pid_t door, int& status) {
  bool callerThere = true, doorRunning = true;
  while (doorRunning || master >= 0) {
    if (doorRunning && waitpid(door, &status, WNOHANG) == door) doorRunning = false;
    pollfd fds[2] = {{callerThere ? caller : -1, POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(fds, 2, 50) < 0 && errno != EINTR) break;
    char buffer[4096];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) {
        callerThere = false;
        if (host.hangUpKillsDoor && doorRunning) kill(door, SIGHUP);
        if (master >= 0) close(master);  // the door's line is hung up
        master = -1;
      } else if (master >= 0) {
        std::string in;
        for (ssize_t i = 0; i < n; ++i)
          if (!host.stripLfNul || (buffer[i] != '\n' && buffer[i] != '\0')) in += buffer[i];
        WriteAll(master, in);
      }
    }
    if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) {
        // The door's last holder of the pty is gone.
        if (!doorRunning) {
          close(master);
          master = -1;
        }
      } else if (callerThere) {
        // Telnet to the caller: 0xFF doubled.
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
          out += buffer[i];
          if (static_cast<unsigned char>(buffer[i]) == 0xFF) out += buffer[i];
        }
        WriteAll(caller, out);
      }
    }
    if (!callerThere && master < 0 && doorRunning) {
      waitpid(door, &status, 0);
      doorRunning = false;
    }
  }
  if (doorRunning) waitpid(door, &status, 0);
  return callerThere;
}

// The host's next screen, a write at a time; a failed write is the caller's
// hang-up, and the node is freed.
void Menu(int caller) {
  for (int i = 0; i < 3; ++i) {
    if (send(caller, "MENU\r\n", 6, 0) < 0) {
      const int e = errno;
      Say(std::string("HOST hung up: ") + (e == ECONNRESET ? "ECONNRESET"
                                           : e == EPIPE    ? "EPIPE"
                                                           : std::strerror(e)));
      return;
    }
    usleep(50'000);
  }
  Say("HOST menu sent");
}

// The stand-in BBS behind the front gate: it greets whoever the door puts
// through.
void ServeBbs(int listener, pid_t door) {
  int status = 0;
  std::vector<int> open;
  for (;;) {
    if (waitpid(door, &status, WNOHANG) == door) break;
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        WriteAll(fd, "MENU\r\n");
        open.push_back(fd);
      }
    }
  }
  for (int fd : open) close(fd);
  Say("DOOR " + std::to_string(ExitCode(status)));
  Say("HOST caller gone");
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::string blockFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      return arg.rfind(name, 0) == 0 ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("--setup="))
      a.setup = v;
    else if (const char* v = value("--door="))
      a.door = v;
    else if (const char* v = value("--door-dir="))
      a.doorDir = v;
    else if (const char* v = value("--bbs-dir="))
      a.bbsDir = v;
    else if (const char* v = value("--block="))
      blockFile = v;
    else if (const char* v = value("--door-env="))
      a.doorEnv.push_back(v);
    else if (arg == "--sigpipe=ignore")
      a.ignoreSigpipe = true;
    else
      Fail("unknown argument " + arg);
  }
  a.block = ReadFile(blockFile);
  signal(SIGPIPE, a.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  alarm(90);  // a stand-in that hangs ends, and the test says so

  int port = 0;
  const int listener = Listen(port);
  Say("PORT " + std::to_string(port));
  const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (caller < 0) Fail("no caller");
  close(listener);
  const int logFd = open((a.bbsDir + "/door-stderr.log").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

  Host host{};
  int bbsPort = 0, bbsListener = -1;
  if (a.setup == "front-gate") {
    bbsListener = Listen(bbsPort);
    a.block = Replace(a.block, "127.0.0.1:2300", "127.0.0.1:" + std::to_string(bbsPort));
  }
  const Run run = Prepare(a, host, caller);

  int master = -1, slave = -1;
  if (host.io == Host::Io::Pty) {
    winsize size{static_cast<unsigned short>(host.rows), static_cast<unsigned short>(host.columns),
                 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("no pty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  const pid_t door = StartDoor(a, run, host, caller, slave, logFd);
  if (slave >= 0) close(slave);

  int status = 0;
  switch (host.io) {
    case Host::Io::FrontGate:
      // systemd's instance gets the connection; the socket unit keeps none.
      close(caller);
      ServeBbs(bbsListener, door);
      return 0;
    case Host::Io::Socket: waitpid(door, &status, 0); break;
    case Host::Io::Pty:
      if (!Bridge(host, caller, master, door, status)) {
        Say("DOOR " + std::to_string(ExitCode(status)));
        Say("HOST caller gone");
        return 0;
      }
      break;
  }
  Say("DOOR " + std::to_string(ExitCode(status)));
  Menu(caller);
  // The caller has a moment to read the menu and leave.
  pollfd p{caller, POLLIN, 0};
  poll(&p, 1, 500);
  close(caller);
  return 0;
}
