// An Enter as clients send it, on the Linux socket line with and without
// telnet, through the keys the door takes: the CR is a key as soon as it is
// read (no wait for a rest that may never come), the rest of the Enter is
// no key, and a key typed after it is the next. Each row's Enter is timed
// from the call that takes it to the key it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/fossil.h"
#include "linux/linux_clock.h"
#include "linux/socket_line.h"
#include "run/exit.h"
#include "sim/sim_pc.h"
#include "timing/clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr std::uint8_t Com1 = 0;

struct Piece {
  std::string bytes;
  int afterMs;  // after the piece before
};

struct Case {
  const char* name;
  bool telnet;
  std::vector<Piece> pieces;
  std::string keys;  // every key the pieces give
};

// The keys, each taken as soon as it is ready; the longest ReadChar of a CR.
std::string TakeKeys(std::size_t count, double& slowestEnterMs) {
  std::string keys;
  const auto until = Clock::now() + Millis(2000);
  while (keys.size() < count && Clock::now() < until) {
    if (!line::CharReady(Com1)) {
      timing::TheClock().LineWait(timing::TheClock().NowMicros() + 5000);
      continue;
    }
    const auto from = Clock::now();
    const std::uint8_t key = line::ReadChar(Com1);
    if (key == '\r')
      slowestEnterMs = std::max(
          slowestEnterMs, std::chrono::duration<double, std::milli>(Clock::now() - from).count());
    keys += static_cast<char>(key);
  }
  return keys;
}

TEST(EnterKeysTest, AnEnterIsAKeyWhenItsCrIsRead) {
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"raw CR", false, {{"ab\r", 0}, {"z", 100}}, "ab\rz"},
      {"raw CR LF", false, {{"ab\r\n", 0}, {"z", 100}}, "ab\rz"},
      {"raw CR NUL", false, {{"ab\r" + nul, 0}, {"z", 100}}, "ab\rz"},
      {"raw CR, its LF 20 ms later", false, {{"ab\r", 0}, {"\n", 20}, {"z", 100}}, "ab\rz"},
      {"raw CR, a LF 120 ms later is a key", false, {{"ab\r", 0}, {"\n", 120}}, "ab\r\n"},
      {"telnet CR NUL", true, {{"ab\r" + nul, 0}, {"z", 100}}, "ab\rz"},
      {"telnet CR LF", true, {{"ab\r\n", 0}, {"z", 100}}, "ab\rz"},
      {"telnet CR LF cut between two writes", true, {{"ab\r", 0}, {"\n", 20}, {"z", 100}}, "ab\rz"},
      // The codec's rule alone: a LF after a whole CR NUL is a key at once.
      {"telnet CR NUL, then a LF", true, {{"ab\r" + nul + "\n", 0}}, "ab\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    run::ResetExitState();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    timing::LinuxClock clock;
    timing::InstallClock(&clock);
    std::string failure;
    auto socket = line::SocketLine::Adopt(fds[0], {.port = Com1, .telnet = c.telnet}, failure);
    ASSERT_NE(socket, nullptr) << failure;
    line::InstallSerialDriver(socket.get());
    line::CommPort = Com1;

    std::thread caller([&] {
      for (const Piece& p : c.pieces) {
        std::this_thread::sleep_for(Millis(p.afterMs));
        ASSERT_EQ(write(fds[1], p.bytes.data(), p.bytes.size()),
                  static_cast<ssize_t>(p.bytes.size()));
      }
    });
    double slowestEnterMs = 0;
    const std::string keys = TakeKeys(c.keys.size(), slowestEnterMs);
    caller.join();
    // Nothing more comes of the pieces.
    std::this_thread::sleep_for(Millis(60));
    const bool more = line::CharReady(Com1);
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(more);
    EXPECT_LT(slowestEnterMs, 5.0) << "the Enter waited";
    std::cout << "[ figures ] " << c.name << ": the Enter's ReadChar took " << slowestEnterMs
              << " ms\n";

    socket.reset();
    sim::Reset();
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
