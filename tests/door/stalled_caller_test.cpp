// A caller that stops reading in the middle of a long intro (TCP back-
// pressure, a stalled terminal program): the whole door on the simulated PC
// with a real line beneath it whose far end takes nothing, the stall limit
// shortened from the inactivity limit's 300 s. The door must not be held:
// the call ends as a silent caller's does, with 250.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "linux/socket_line.h"
#include "linux/tty_line.h"
#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t StallUs = 500000;

void WriteConfig(const sim::ScratchDir& dir) {
  std::string cfg;
  for (const char* v : {"Secret", "i.ans", "NO", "f.ans", "OK", "o.ans", "BAD", "EMPTY", "PW?", "*",
                        "3", "10", "14", "11", "30", "12", "30", "10"})
    cfg += std::string(v) + "\r\n";
  dir.Write("WARDEX.CFG", cfg);
  // Far more than the line's buffers hold: 1 MiB of art.
  std::string art;
  while (art.size() < (1u << 20)) art += "\x1b[1;33m" + std::string(72, '\xDB') + "\r\n";
  dir.Write("i.ans", art);
  for (const char* name : {"f.ans", "o.ans"}) dir.Write(name, "x");
}

struct Far {
  const char* name;
  // Opens the line's two ends: the door's as a driver, the caller's fd.
  std::unique_ptr<line::FdLine> (*open)(int& farEnd);
};

std::unique_ptr<line::FdLine> SocketPair(int& farEnd) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  farEnd = fds[1];
  std::string failure;
  return line::SocketLine::Adopt(fds[0], {.port = 0, .stallLimitUs = StallUs}, failure);
}

std::unique_ptr<line::FdLine> Pty(int& farEnd) {
  farEnd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (farEnd < 0 || grantpt(farEnd) != 0 || unlockpt(farEnd) != 0) return nullptr;
  std::string failure;
  return line::TtyLine::Open(ptsname(farEnd), {.port = 0, .stallLimitUs = StallUs}, failure);
}

TEST(StalledCallerTest, OutputWithoutProgressDuringTheIntroEndsTheCallAsInactivity) {
  for (const Far& far : {Far{"socket", SocketPair}, Far{"pty", Pty}}) {
    SCOPED_TRACE(far.name);
    sim::Reset();
    sim::ScratchDir dir;
    WriteConfig(dir);
    int farEnd = -1;
    std::unique_ptr<line::FdLine> line = far.open(farEnd);
    ASSERT_NE(line, nullptr);
    line::InstallSerialDriver(line.get());
    const auto start = Clock::now();
    EXPECT_EQ(sim::Run({"1"}), run::ExitInactivity);
    // The stall limit, and for a tty the DTR pulse that drops it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    line->Restore();
    close(farEnd);
  }
  sim::Reset();
}

}  // namespace
