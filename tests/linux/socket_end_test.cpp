// Ending a call on a TCP socket the door shares with its host (DOOR32.SYS,
// --fd): each way of ending, measured against a host that keeps its copy
// of the socket and writes its menu after the door, once with SIGPIPE at
// its default and once ignoring it. The caller must be cut off before any
// menu byte; the host should live to free its node, taking a failed write
// for the caller's hang-up, as BBS hosts do. The line's own Disconnect is
// the way the rows pick; the others show why it is not one of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "linux/socket_line.h"
#include "loopback.h"
#include "run/exit.h"
#include "timing/ticks.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Way { Shutdown, CloseOnly, Linger0Close, Line };
enum class Host { Menu, HungUpOnReset, HungUpOnEpipe, KilledBySigpipe, Other };

const char* Name(Way w) {
  switch (w) {
    case Way::Shutdown: return "shutdown(SHUT_RDWR)";
    case Way::CloseOnly: return "close only";
    case Way::Linger0Close: return "SO_LINGER 0, close";
    case Way::Line: return "the line's Disconnect";
  }
  return "?";
}

const char* Name(Host h) {
  switch (h) {
    case Host::Menu: return "wrote its menu";
    case Host::HungUpOnReset: return "write: ECONNRESET, freed its node";
    case Host::HungUpOnEpipe: return "write: EPIPE, freed its node";
    case Host::KilledBySigpipe: return "killed by SIGPIPE, node left in use";
    case Host::Other: return "other";
  }
  return "?";
}

struct Connection {
  int caller = -1, served = -1;
};

// Both ends, which the rows close themselves, at the moments they measure.
Connection Connect() {
  linux_test::LoopbackConnection pair;
  const Connection c{pair.caller, pair.served};
  pair.caller = pair.served = -1;
  return c;
}

// The host: holds its copy of the socket while the door runs, then writes
// its menu as a BBS does, a write at a time, and frees its node on a
// failed write. Its exit status says what became of it.
pid_t StartHost(const Connection& c, bool ignoresSigpipe, const int doorEnded[2]) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The caller's end and the door's side of the pipe are not the host's.
  close(c.caller);
  close(doorEnded[1]);
  const int socketFd = c.served;
  std::signal(SIGPIPE, ignoresSigpipe ? SIG_IGN : SIG_DFL);
  char byte;
  if (read(doorEnded[0], &byte, 1) != 1) _exit(3);
  for (int i = 0; i < 3; ++i) {
    if (send(socketFd, "MENU", 4, 0) < 0) _exit(errno == ECONNRESET ? 21 : errno == EPIPE ? 22 : 4);
    usleep(50'000);
  }
  _exit(0);
}

Host HostOutcome(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGPIPE ? Host::KilledBySigpipe : Host::Other;
  switch (WEXITSTATUS(status)) {
    case 0: return Host::Menu;
    case 21: return Host::HungUpOnReset;
    case 22: return Host::HungUpOnEpipe;
  }
  return Host::Other;
}

// The door's end of the call on its copy of the socket, after its last
// bytes; the door then exits (its descriptor closes).
void EndCall(Way way, int fd, bool callerGone) {
  constexpr std::uint8_t Com1 = 0;
  switch (way) {
    case Way::Shutdown: shutdown(fd, SHUT_RDWR); break;
    case Way::CloseOnly: break;
    case Way::Linger0Close: {
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
    case Way::Line: {
      std::string failure;
      auto line = line::SocketLine::Adopt(fd, {.port = Com1}, failure);
      ASSERT_NE(line, nullptr) << failure;
      // A caller still there is hung up on; one who is gone is noticed and
      // the line put back, as the door ends on a lost carrier.
      if (callerGone)
        EXPECT_FALSE(line->Carrier(Com1));
      else
        EXPECT_TRUE(line->Disconnect(Com1));
      line->Restore();
      break;
    }
  }
}

struct Seen {
  std::string bytes;
  bool ended = false;  // the stream ended or was reset
};

// What the caller receives in the second after the door's end.
Seen CallerReads(int fd) {
  Seen seen;
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      seen.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    seen.ended = true;
    break;
  }
  return seen;
}

struct Row {
  Way way;
  bool ignoresSigpipe;
  bool callerGone;  // the caller hung up before the door's end
  bool cutOff;      // the caller's stream ends with no menu byte
  Host host;
};

TEST(SocketEndTest, OnlyTheLinesWayCutsTheCallerOffAndLeavesEitherHostAlive) {
  run::ResetExitState();
  timing::ResetTickState();
  const Row rows[] = {
      {Way::Shutdown, false, false, true, Host::KilledBySigpipe},
      {Way::Shutdown, true, false, true, Host::HungUpOnEpipe},
      {Way::CloseOnly, false, false, false, Host::Menu},
      {Way::CloseOnly, true, false, false, Host::Menu},
      {Way::Linger0Close, false, false, false, Host::Menu},
      {Way::Linger0Close, true, false, false, Host::Menu},
      {Way::Line, false, false, true, Host::HungUpOnReset},
      {Way::Line, true, false, true, Host::HungUpOnReset},
      // A caller who hung up: the door lets the line go as it found it
      // (close only) or puts the line back through the line's Restore.
      {Way::CloseOnly, false, true, true, Host::KilledBySigpipe},
      {Way::CloseOnly, true, true, true, Host::HungUpOnEpipe},
      {Way::Line, false, true, true, Host::HungUpOnReset},
      {Way::Line, true, true, true, Host::HungUpOnReset},
  };
  std::string table;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(Name(r.way)) + (r.ignoresSigpipe ? ", SIGPIPE ignored" : "") +
                 (r.callerGone ? ", the caller gone" : ""));
    const Connection c = Connect();
    ASSERT_GE(c.served, 0);
    int doorEnded[2];
    ASSERT_EQ(pipe(doorEnded), 0);
    const pid_t host = StartHost(c, r.ignoresSigpipe, doorEnded);
    close(doorEnded[0]);
    const auto started = Clock::now();
    if (r.callerGone) {
      close(c.caller);
      usleep(20'000);  // the caller's end reaches the door
    } else {
      ASSERT_EQ(send(c.served, "BYE", 3, MSG_NOSIGNAL), 3);
    }
    EndCall(r.way, c.served, r.callerGone);
    close(c.served);
    ASSERT_EQ(write(doorEnded[1], "x", 1), 1);
    close(doorEnded[1]);
    const Seen seen = r.callerGone ? Seen{"", true} : CallerReads(c.caller);
    const Host outcome = HostOutcome(host);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    if (!r.callerGone) {
      EXPECT_EQ(seen.bytes.substr(0, 3), "BYE") << "the door's last bytes reach the caller";
      close(c.caller);
    }
    const bool cutOff = seen.ended && seen.bytes.find("MENU") == std::string::npos;
    EXPECT_EQ(cutOff, r.cutOff) << seen.bytes;
    EXPECT_EQ(outcome, r.host) << Name(outcome);
    char line[200];
    std::snprintf(line, sizeof line, "| %-22s | %-7s | %-4s | %-9s | %-36s | %6lld |\n",
                  Name(r.way), r.ignoresSigpipe ? "ignored" : "default",
                  r.callerGone ? "gone" : "there",
                  r.callerGone ? "-" : (cutOff ? "cut off" : "sees menu"), Name(outcome),
                  static_cast<long long>(us));
    table += line;
  }
  std::printf(
      "| way of ending | host's SIGPIPE | caller | caller sees | host | us to the host's end |\n%s",
      table.c_str());
  run::ResetExitState();
}

}  // namespace
