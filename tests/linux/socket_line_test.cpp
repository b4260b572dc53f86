// A stream socket as the caller's line: carrier while the peer is there,
// bytes unchanged both ways, the unsent queue as output busy, a shutdown
// as the hang-up, and the descriptor left as the BBS handed it over.
#include "linux/socket_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "linux/linux_clock.h"
#include "linux/linux_line.h"
#include "linux/waits.h"
#include "loopback.h"
#include "run/exit.h"
#include "timing/ticks.h"

namespace {

using line::SocketLine;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Com1 = 0;

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run::ResetExitState();
    timing::ResetTickState();  // no call deadline from an earlier test
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    run::ResetExitState();
  }
  std::unique_ptr<SocketLine> Adopt(std::int64_t stallLimitUs = line::FdLine::StallLimitUs) {
    std::string failure;
    auto line = SocketLine::Adopt(fds_[0], {.port = Com1, .stallLimitUs = stallLimitUs}, failure);
    EXPECT_NE(line, nullptr) << failure;
    return line;
  }
  std::string ReadPeer(std::size_t want, Clock::duration wait = std::chrono::seconds(2)) {
    std::string got;
    const auto until = Clock::now() + wait;
    while (got.size() < want && Clock::now() < until) {
      pollfd fd{fds_[1], POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds_[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string ReceiveAll(line::SerialDriver& line, std::size_t want) {
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (got.size() < want && Clock::now() < until) {
      if (line.InputReady(Com1))
        got += static_cast<char>(line.Receive(Com1));
      else
        usleep(1000);
    }
    return got;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(SocketLineTest, CarrierUntilThePeerCloses) {
  struct Case {
    const char* name;
    int how;  // shutdown of the peer's sending side, or -1: close
  };
  for (const Case& c : {Case{"close", -1}, Case{"half close", SHUT_WR}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto line = Adopt();
    EXPECT_EQ(line->Kind(), "unix socket");
    EXPECT_TRUE(line->Carrier(Com1));
    EXPECT_TRUE(line->CarrierPollable(Com1));
    if (c.how < 0) {
      close(fds_[1]);
      fds_[1] = -1;
    } else {
      shutdown(fds_[1], c.how);
    }
    // The loss is learned at the next wait, as the key wait makes between
    // its carrier tests.
    timing::PollOrBreak(nullptr, 0, 1000);
    EXPECT_FALSE(line->Carrier(Com1));
    const auto start = Clock::now();
    for (int i = 0; i < 100000; ++i) line->Transmit(Com1, 'x');  // returns at once
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST_F(SocketLineTest, AllBytesPassUnchangedBothWays) {
  auto line = Adopt();
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (char c : all) line->Transmit(Com1, static_cast<std::uint8_t>(c));
  timing::RunPauseHooks();
  EXPECT_EQ(ReadPeer(all.size()), all);
  EXPECT_FALSE(line->OutputBusy(Com1));
  // As a person types them, a few at a time: no flood.
  for (std::size_t at = 0; at < all.size(); at += 32) {
    const std::string part = all.substr(at, 32);
    ASSERT_EQ(write(fds_[1], part.data(), part.size()), 32);
    EXPECT_EQ(ReceiveAll(*line, part.size()), part);
  }
}

// A flood of keys: one chunk read into the backlog, what waits behind it
// read and dropped, and the line then left unread for a spell. Keys typed
// after it are read as they come, and the end of the stream is seen at
// once, not after the flood's bytes have been read a chunk at a time.
TEST_F(SocketLineTest, AFloodIsDroppedPastTheBacklogAndHeldBack) {
  auto line = Adopt();
  const int flags = fcntl(fds_[1], F_GETFL);
  fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
  const std::string flood(4096, 'k');
  std::size_t sent = 0;
  for (ssize_t n; sent < (1u << 20) && (n = write(fds_[1], flood.data(), flood.size())) > 0;)
    sent += static_cast<std::size_t>(n);
  ASSERT_LT(sent, line::FdLine::FloodDropBytes) << "the socket pair holds less than a drop";
  std::size_t taken = 0;
  while (line->InputReady(Com1)) {
    line->Receive(Com1);
    ++taken;
  }
  EXPECT_EQ(taken, line::FdLine::BacklogBytes);
  EXPECT_EQ(line->DroppedInput(), sent - line::FdLine::BacklogBytes);
  const std::uint64_t held = line->InputHeldUntilUs();
  EXPECT_GT(held, timing::MonotonicMicros());
  EXPECT_LE(held, timing::MonotonicMicros() + line::FdLine::FloodHoldUs);
  std::this_thread::sleep_for(std::chrono::microseconds(line::FdLine::FloodHoldUs + 5000));
  EXPECT_EQ(line->InputHeldUntilUs(), 0u);
  EXPECT_FALSE(line->InputReady(Com1)) << "nothing of the flood is left";
  ASSERT_EQ(write(fds_[1], "ab", 2), 2);
  std::string typed;
  while (line->InputReady(Com1)) typed += static_cast<char>(line->Receive(Com1));
  EXPECT_EQ(typed, "ab");
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_FALSE(line->InputReady(Com1));
  EXPECT_FALSE(line->Carrier(Com1));
}

TEST_F(SocketLineTest, UnreadOutputIsBusyAndAPurgeCannotTakeItBack) {
  auto line = Adopt();
  for (int i = 0; i < 1000; ++i) line->Transmit(Com1, 'q');
  EXPECT_TRUE(line->OutputBusy(Com1));
  EXPECT_GE(line->PendingOutput(Com1), 1000u);
  line->PurgeOutput(Com1);
  EXPECT_EQ(ReadPeer(1000), std::string(1000, 'q'));
  EXPECT_FALSE(line->OutputBusy(Com1));
  EXPECT_EQ(line->BitsPerSecond(Com1), line::DefaultBitsPerSecond);
}

TEST_F(SocketLineTest, DisconnectShutsDownAndRestoreLeavesTheDescriptorAsFound) {
  const int flags = fcntl(fds_[0], F_GETFL);
  auto line = Adopt();
  line->Transmit(Com1, 'z');
  EXPECT_TRUE(line->Disconnect(Com1));
  EXPECT_EQ(ReadPeer(2), "z") << "the last byte, then the end of the stream";
  EXPECT_FALSE(line->Carrier(Com1));
  line->Restore();
  EXPECT_EQ(fcntl(fds_[0], F_GETFL), flags) << "still open, flags unchanged";
  EXPECT_EQ(line->Fd(), -1);
}

TEST_F(SocketLineTest, APeerThatReadsNothingEndsTheCallAsInactivity) {
  auto line = Adopt(300000);
  int code = -1;
  try {
    for (int i = 0; i < 1 << 24; ++i) line->Transmit(Com1, 'z');
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(code, run::ExitInactivity);
  char byte;
  while (read(fds_[1], &byte, 1) > 0) {
  }
  EXPECT_EQ(read(fds_[1], &byte, 1), 0) << "the connection was shut down";
}

// A peer that stops reading, its queue full: the stall limit counts from
// the line's last progress, so looks and drains spread over the call add
// up; and a wait for the line that reaches the end of the caller's minutes
// ends the call as a used-up budget, the connection shut down.
TEST_F(SocketLineTest, AHeldLineEndsTheCallAtTheStallLimitOrTheCallsMinutes) {
  static timing::LinuxClock clock;
  timing::InstallClock(&clock);
  auto fill = [this] {
    const int flags = fcntl(fds_[0], F_GETFL);
    fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, 'f');
    while (write(fds_[0], filler.data(), filler.size()) > 0) {
    }
    fcntl(fds_[0], F_SETFL, flags);
  };
  auto endOf = [](auto&& part) {
    try {
      part();
    } catch (const run::ProgramEnd& end) {
      return end.code;
    }
    return -1;
  };
  {
    auto line = Adopt(400000);
    fill();
    line->Transmit(Com1, 'x');
    const auto start = Clock::now();
    EXPECT_TRUE(line->OutputBusy(Com1));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(line->OutputBusy(Com1)) << "a look on its own is no progress";
    // The drain a full buffer makes has the rest of the limit, not all of it.
    EXPECT_EQ(endOf([&] {
                for (int i = 0; i < 1 << 24; ++i) line->Transmit(Com1, 'z');
              }),
              run::ExitInactivity);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600));
  }
  run::ResetExitState();
  close(fds_[0]);
  close(fds_[1]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  {
    auto line = Adopt();
    fill();
    timing::SetCallDeadline(clock.NowMicros() + 300000);
    const auto start = Clock::now();
    EXPECT_EQ(endOf([&] {
                for (int i = 0; i < 1 << 24; ++i) line->Transmit(Com1, 'z');
              }),
              run::ExitTimeLimit);
    EXPECT_EQ(run::LastEndCause(), run::EndCause::TimeLimit);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600));
    char buffer[4096];
    while (read(fds_[1], buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(read(fds_[1], buffer, 1), 0) << "the connection was shut down";
  }
  timing::ResetTickState();
}

// A peer that stops reading costs one pause its limit; later pauses go on
// at once, the waits watching the line, and once the peer reads again a
// wait ends early and the next pause sends what was held.
TEST_F(SocketLineTest, AHeldOffLineHoldsOnlyOnePauseAndIsWatchedForRoom) {
  auto line = Adopt();
  const int flags = fcntl(fds_[0], F_GETFL);
  fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
  std::string filler(4096, 'f');
  std::size_t queued = 0;
  for (ssize_t n; (n = write(fds_[0], filler.data(), filler.size())) > 0;)
    queued += static_cast<std::size_t>(n);
  for (char c : std::string("held")) line->Transmit(Com1, static_cast<std::uint8_t>(c));
  auto timed = [](auto&& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  EXPECT_NEAR(timed([] { timing::RunPauseHooks(); }), line::FdLine::PauseLimitUs / 1e6, 0.2);
  EXPECT_LT(timed([] { timing::RunPauseHooks(); }), 0.05) << "held off: no second wait";
  EXPECT_TRUE(line->OutputBusy(Com1));

  std::size_t read = 0;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    read = ReadPeer(queued).size();
  });
  EXPECT_LT(timed([] { timing::PollOrBreak(nullptr, 0, 2'000'000); }), 1.0)
      << "room on the line ends a wait";
  peer.join();
  EXPECT_EQ(read, queued);
  timing::RunPauseHooks();
  EXPECT_EQ(ReadPeer(4), "held");
  EXPECT_FALSE(line->OutputBusy(Com1));
  EXPECT_GT(timed([] { timing::PollOrBreak(nullptr, 0, 200'000); }), 0.15)
      << "nothing held: the watch is over";
}

TEST(SocketPeerTest, TcpPeerAddressAndWhatIsNoConnectionRefused) {
  const linux_test::LoopbackConnection c;
  ASSERT_TRUE(c.Open());
  std::string failure;
  auto line = SocketLine::Adopt(c.served, {}, failure);
  ASSERT_NE(line, nullptr) << failure;
  EXPECT_EQ(line->Kind(), "tcp socket");
  EXPECT_EQ(line->Peer(), "127.0.0.1:" + std::to_string(c.callerPort));
  line.reset();

  // No caller behind them: refused, each with its reason.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int datagram = socket(AF_UNIX, SOCK_DGRAM, 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  int pipeFds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeFds), 0);
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  struct Refused {
    int fd;
    const char* why;
  };
  for (const Refused& r : {Refused{listener, "a listening socket, not a connection"},
                           Refused{datagram, "a datagram socket, not a connection"},
                           Refused{unconnected, "a socket with no connection"},
                           Refused{pipeFds[0], "a pipe, neither a tty nor a socket"},
                           Refused{file, "a regular file, neither a tty nor a socket"},
                           Refused{987, "Bad file descriptor"}}) {
    line::LineChoice choice;
    choice.source = line::LineChoice::Source::Descriptor;
    choice.fd = r.fd;
    failure.clear();
    EXPECT_EQ(line::OpenFdLine(0, choice, failure), nullptr) << r.why;
    EXPECT_EQ(failure, r.why);
  }
  for (int fd : {listener, datagram, unconnected, pipeFds[0], pipeFds[1], file}) close(fd);
}

}  // namespace
