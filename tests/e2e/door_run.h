// Runs the built wardex as a BBS runs it: in a fresh directory with its
// WARDEX.CFG and screens, the operator's terminal a pseudo-terminal (or
// nothing: headless), and the caller's line a second pseudo-terminal that
// stands at /dev/ttyS(n-1) inside a private mount namespace, so the
// machine's own serial ports are never touched. Both terminal sides are
// read all the time, every byte kept with its arrival time.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Millis = std::chrono::milliseconds;

// A TCP listener on 127.0.0.1 at a port of the kernel's choosing, its
// address filled in; throws when the kernel gives none.
int LoopbackListener(sockaddr_in& address, int backlog = 1);

// The eighteen values of WARDEX.CFG, as the tests usually want them: short
// messages (a fade takes 120 ms per non-blank character), a short password.
struct Config {
  std::string password = "Sesame";
  std::string introFile = "INTRO.ANS";
  std::string failureMessage = "NO";
  std::string failureFile = "FAIL.ANS";
  std::string successMessage = "OK";
  std::string successFile = "OK.ANS";
  std::string wrongTryMessage = "BAD";
  std::string emptyInputMessage = "EMPTY";
  std::string promptMessage = "PW?";
  char echoChar = '*';
  int maxTries = 3;
  int timeLimit = 5;
  int inputColour = 14;
  int messageColour = 11;
  int inputX = 30, inputY = 12;
  int messageX = 30, messageY = 10;
  std::string Text() const;  // the file, CR LF line ends
};

// Screens the tests show. The intro draws a frame and a title in colour.
std::string IntroScreen();
inline const char* kSuccessScreen = "\x1b[0;32mWelcome aboard.\r\n";
inline const char* kFailureScreen = "\x1b[0;31mAccess denied.\r\n";

// How the caller's line reaches the door.
enum class LineKind {
  ComPty,       // a pty at /dev/ttyS(linePort-1) (linePort 0: none)
  NamedPty,     // a pty the arguments name: "{line}" in them becomes its path
  StdioPty,     // a pty on the door's stdin and stdout, its controlling terminal
  StdioSocket,  // a socket pair's end on stdin and stdout
  FdPty,        // a pty on descriptor 3
  FdSocket,     // a socket pair's end on descriptor 3
  // A loopback TCP connection on stdin and stdout, as inetd or a systemd
  // socket hands it over; its far end the stock telnet client, run on a pty
  // that is the caller's terminal (what the caller's stream records).
  TelnetClient,
  // A TCP socket that listens on loopback, on descriptor 3: no caller.
  FdListener,
  // The same connection, its far end a client the test starts itself
  // (connectClient, given the listener's port): a telnet client in a tmux
  // pane, say. The caller's stream records nothing then.
  TcpClient,
};

struct Options {
  std::vector<std::string> args{"2"};
  LineKind lineKind = LineKind::ComPty;
  int linePort = 2;            // 1-4: the caller's pty at /dev/ttyS(n-1); 0: no line device
  bool isolateDev = true;      // run in a private mount namespace with its own /dev
  bool headless = false;       // stdin /dev/null, stdout a pipe, stderr a pipe
  bool controllingTty = true;  // the console pty is the door's controlling terminal
  // The console pty is not on stdin/stdout: "{console}" in the arguments
  // becomes its path (--console={console}).
  bool consoleByName = false;
  bool lineDenied = false;  // the line's pty is mode 000 and the door lacks CAP_DAC_OVERRIDE
  // A socket line is a loopback TCP connection instead of a socket pair,
  // the caller's receive buffer and the door's send buffer this small.
  int tcpLineBuffers = 0;
  bool lineStopped = false;  // the line's pty takes no output until PaceCaller lets it go
  std::map<std::string, std::string> env{};  // set in the door's environment
  // A socket bound at this path stands at /dev/log in the door's /dev, to
  // read its syslog lines (isolateDev only).
  std::string devLog{};
  // Run on the door's folder once its files are written, before the door
  // starts: for files no content can make (a FIFO, a link, a sparse file).
  std::function<void(const std::filesystem::path&)> prepare{};
  int columns = 80, rows = 25;
  std::optional<Config> config = Config{};
  std::map<std::string, std::string> files{};  // extra files; screens of config are added
  bool hangUpOnAth = true;  // the caller's "modem" drops the line after ATH0 LF CR
  // Run through this command instead (inside the namespace), the door's own
  // command line appended: a shell that sets up a bridge first, say.
  std::vector<std::string> wrapper{};
  // TcpClient: starts the caller's client against 127.0.0.1 and the port.
  std::function<void(int port)> connectClient{};
  // TelnetClient and a TCP socket line: the caller's own address, another
  // loopback one than the door's 127.0.0.1 (127.0.0.9, say), so that what
  // the door passes on of it tells the two apart.
  std::string callerAddress{};
  // Run this program instead of the door, with args alone: a client that
  // reaches a door of its own (ssh), the console pty its terminal.
  std::string program{};
  // The door starts in this directory instead of its folder, which "{dir}"
  // in the arguments then names (for -C).
  std::string workingDir{};
};

struct Stream {
  std::string bytes;
  std::vector<std::int64_t> microsAt;  // arrival time of each byte since the start
  bool open = true;
};

// A TCP line's two ends as the door sees them.
struct TcpEnds {
  std::string callerIp;  // the door's peer
  int callerPort = 0;
  std::string doorIp;  // where the caller called
  int doorPort = 0;
};

class DoorRun {
 public:
  // Empty when the machine lets a child have its own /dev; else the reason.
  static std::string IsolationUnavailable();
  static std::filesystem::path Binary();

  explicit DoorRun(Options options);
  ~DoorRun();
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  // Waits until the side's bytes contain needle (from byte `from` on).
  bool WaitCaller(const std::string& needle, Millis timeout, std::size_t from = 0);
  bool WaitConsole(const std::string& needle, Millis timeout, std::size_t from = 0);
  // Waits until the side has been quiet for `quiet`, at most `timeout`.
  void WaitQuiet(Millis quiet, Millis timeout);

  void TypeCaller(const std::string& bytes);
  void TypeConsole(const std::string& bytes);
  // A slow caller: while paused the line is not read, so what the door
  // sends stays in the line's buffers.
  void PauseCaller(bool paused);
  // A caller on a line of bitsPerSecond (10 bits a byte) behind a UART's
  // transmit buffer: from now on the line takes kPacedBufferBytes at once,
  // then only as fast as such a line carries bytes; its output is held off
  // meanwhile (tcflow), as a modem's flow control would. 0: flat out again
  // (a line stopped from the start goes too).
  void PaceCaller(int bitsPerSecond);
  static constexpr std::size_t kPacedBufferBytes = 4096;
  // A hostile caller: from now on it sends the pattern over and over, as
  // much of bytesPerSecond as the line takes (its writes never wait),
  // until StopFlood; the bytes the line took.
  void FloodCaller(const std::string& pattern, double bytesPerSecond);
  std::uint64_t StopFlood();
  // A caller that reads this many bytes a second from now on (0: all).
  void TrickleCaller(int bytesPerSecond);
  // An operator's terminal that stops reading (a stalled ssh session).
  void PauseConsole(bool paused);
  // The operator's terminal takes a new size (the door gets SIGWINCH).
  void ResizeConsole(int columns, int rows);
  void CloseCaller();   // the caller hangs up: the line's other end goes away
  void CloseConsole();  // the operator's terminal goes away
  void Signal(int sig);

  // The exit code, or 128 + signal when killed; nullopt when still running.
  std::optional<int> WaitExit(Millis timeout);
  std::int64_t MicrosSinceStart() const;
  std::int64_t ExitMicros() const { return exitMicros_; }
  pid_t Pid() const { return pid_; }
  long CpuTicks() const;  // user + system clock ticks of the running door

  Stream Caller();
  Stream Console();
  std::string Stderr();
  std::string Stdout();  // headless only
  termios ConsoleTermiosAtStart() const { return consoleTermiosStart_; }
  termios LineTermiosAtStart() const { return lineTermiosStart_; }
  std::optional<termios> ConsoleTermiosNow();
  std::optional<termios> LineTermiosNow();
  const std::filesystem::path& Dir() const { return dir_; }
  // The line's two ends when it is a TCP connection; empty otherwise.
  const TcpEnds& LineEnds() const { return lineEnds_; }

 private:
  void ReaderLoop();
  void PacerLoop(int bitsPerSecond);
  void FloodLoop(int fd, std::string pattern, double bytesPerSecond);
  bool WaitFor(Stream DoorRun::*stream, const std::string& needle, Millis timeout,
               std::size_t from);

  Options options_;
  std::filesystem::path dir_, devStage_;
  pid_t pid_ = -1;
  void OpenLine(std::string& linePath);
  bool StdioLine() const;
  bool SocketLine() const;
  void ConnectTelnetClient();
  void ConnectTcp(int buffers);

  int consoleMaster_ = -1, lineMaster_ = -1, lineSlave_ = -1;
  TcpEnds lineEnds_;
  int heldConsole_ = -1;
  pid_t clientPid_ = -1;  // the telnet client of a TelnetClient line
  int stdoutPipe_ = -1, stderrPipe_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  termios consoleTermiosStart_{}, lineTermiosStart_{};
  std::chrono::steady_clock::time_point start_;
  std::int64_t exitMicros_ = -1;
  std::optional<int> exitCode_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Stream caller_, console_;
  std::string stdout_, stderr_;
  bool callerPaused_ = false, consolePaused_ = false;
  bool stopPacer_ = false;
  std::thread pacer_;
  std::atomic<bool> stopFlood_{false};
  std::atomic<std::uint64_t> flooded_{0};
  int floodFd_ = -1;
  std::thread flooder_;
  int trickle_ = 0;  // the caller's bytes read a second; 0: all
  std::chrono::steady_clock::time_point trickleFrom_{};
  std::uint64_t trickled_ = 0;
  bool closeCaller_ = false, closeConsole_ = false, stopReader_ = false;
  std::thread reader_;
};

}  // namespace e2e
