// The door's own writer of the system log: one message per line in the
// syslog form, to a datagram or a stream logger, and never more than
// 100 ms for a logger that does not take it (a stalled journald, a full
// queue, a listener whose backlog is full), after which the line is dropped.
#include "linux/system_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run/exit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A logger's socket at a path of its own; `fill` gives it a full queue
// (datagram) or a full backlog (stream) that nobody takes from.
class Logger {
 public:
  Logger(int type, bool fill) {
    char dir[] = "/tmp/wardex-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = (dir_ / "log").string();
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address();
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("bind");
    if (type == SOCK_STREAM && listen(fd_, 0) != 0) throw std::runtime_error("listen");
    if (!fill) return;
    // Senders until one more cannot get a byte in: each sender's own buffer
    // holds only part of what the queue takes.
    for (int i = 0; i < 4096; ++i) {
      const int client = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const bool in =
          connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          (type == SOCK_STREAM || send(client, "x", 1, MSG_DONTWAIT) == 1);
      clients_.push_back(client);
      if (!in) break;
      if (type == SOCK_DGRAM)
        while (send(client, "x", 1, MSG_DONTWAIT) == 1) {
        }
    }
  }
  ~Logger() {
    for (int c : clients_) close(c);
    close(fd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return path_; }
  // One message: a datagram, or what a stream connection brings up to a NUL.
  std::string Take(int type) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return "";
    char buffer[2048];
    if (type == SOCK_DGRAM) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    const int connection = accept(fd_, nullptr, nullptr);
    std::string got;
    for (ssize_t n;
         got.find('\0') == std::string::npos && (n = read(connection, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    close(connection);
    return got;
  }

 private:
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }
  fs::path dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<int> clients_;
};

std::string Expected(int severity, const std::string& line, bool stream) {
  return "<" + std::to_string(80 + severity) + ">" + "Mmm dd hh:mm:ss wardex[" +
         std::to_string(getpid()) + "]: " + line + (stream ? std::string(1, '\0') : "");
}

// The time stamp's 15 characters are checked for their form, then masked.
std::string Masked(std::string message) {
  const std::size_t at = message.find('>') + 1;
  if (message.size() < at + 15) return message;
  const std::string stamp = message.substr(at, 15);
  const bool form = std::isupper(static_cast<unsigned char>(stamp[0])) && stamp[3] == ' ' &&
                    (stamp[4] == ' ' || std::isdigit(static_cast<unsigned char>(stamp[4]))) &&
                    std::isdigit(static_cast<unsigned char>(stamp[5])) && stamp[6] == ' ' &&
                    stamp[9] == ':' && stamp[12] == ':';
  if (form) message.replace(at, 15, "Mmm dd hh:mm:ss");
  return message;
}

TEST(SystemLogTest, EachLineIsOneMessageAndALoggerThatTakesNothingGetsAt100Ms) {
  struct Case {
    const char* name;
    int type;   // the logger's socket
    bool full;  // its queue or backlog full
  };
  const Case cases[] = {
      {"datagram", SOCK_DGRAM, false},
      {"stream", SOCK_STREAM, false},
      {"datagram, full", SOCK_DGRAM, true},
      {"stream, backlog full", SOCK_STREAM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run::ResetExitState();
    Logger logger(c.type, c.full);
    door::SystemLog log(logger.Path());
    const auto start = Clock::now();
    const bool sent = log.Write(5, "end: denied; line fd 3");
    const auto took = Clock::now() - start;
    EXPECT_EQ(sent, !c.full);
    if (c.full) {
      EXPECT_GE(took, milliseconds(90));
      EXPECT_LT(took, milliseconds(300));
    } else {
      EXPECT_LT(took, milliseconds(50));
      EXPECT_EQ(Masked(logger.Take(c.type)),
                Expected(5, "end: denied; line fd 3", c.type == SOCK_STREAM));
    }
  }
}

TEST(SystemLogTest, NoLoggerAtThePathIsNoDropAndABreakEndsTheWait) {
  const auto start = Clock::now();
  door::SystemLog none("/tmp/wardex-no-such-dir/log");
  EXPECT_TRUE(none.Write(6, "start: line none"));
  EXPECT_LT(Clock::now() - start, milliseconds(20));

  run::ResetExitState();
  Logger logger(SOCK_DGRAM, true);
  door::SystemLog log(logger.Path());
  run::RequestBreak(15);
  const auto before = Clock::now();
  EXPECT_FALSE(log.Write(6, "start: line none"));
  EXPECT_LT(Clock::now() - before, milliseconds(20)) << "a pending break does not wait";
  run::ResetExitState();
}

}  // namespace
