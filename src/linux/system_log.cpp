#include "linux/system_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "linux/waits.h"
#include "run/exit.h"

namespace door {

namespace {

// Between two tries to connect to a stream listener whose backlog is full.
constexpr std::int64_t ConnectRetryUs = 10'000;

constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool Retry() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS;
}

// The logger is gone: its socket refuses (a logger restarted has a new one).
bool LoggerGone(int error) {
  return error == ECONNREFUSED || error == ENOTCONN || error == EPIPE || error == ECONNRESET ||
         error == EDESTADDRREQ;
}

// Waits for the descriptor to take bytes, or a while when fd is -1; false
// once untilUs has passed or a break signal is pending (the wait itself
// ends the program for a break while the door runs).
bool WaitUntil(int fd, std::uint64_t untilUs, std::int64_t atMostUs) {
  const std::uint64_t now = timing::MonotonicMicros();
  if (now >= untilUs || run::BreakPending()) return false;
  const std::int64_t left = std::min(static_cast<std::int64_t>(untilUs - now), atMostUs);
  pollfd room{fd, POLLOUT, 0};
  timing::PollOrBreak(fd >= 0 ? &room : nullptr, fd >= 0 ? 1 : 0, left, timing::Pause::Skip);
  return !run::BreakPending();
}

}  // namespace

SystemLog::SystemLog(std::string path) : path_(std::move(path)), pid_(getpid()) {
  tzset();  // read once: localtime_r then uses what it found
}

SystemLog::~SystemLog() {
  Close();
}

void SystemLog::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  midMessage_ = false;
}

SystemLog::Link SystemLog::Connect(std::uint64_t untilUs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return Link::NoLogger;
  path_.copy(address.sun_path, sizeof address.sun_path - 1);
  const auto* to = reinterpret_cast<const sockaddr*>(&address);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    fd_ = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Link::NoLogger;
    stream_ = type == SOCK_STREAM;
    for (;;) {
      if (connect(fd_, to, sizeof address) == 0) return Link::Up;
      if (errno == EPROTOTYPE) break;  // a stream listener: try that next
      // A stream listener's full backlog: no connection is under way, so
      // the try is made again after a short while, until the line's time.
      if (errno == EAGAIN || errno == EINTR) {
        if (WaitUntil(-1, untilUs, ConnectRetryUs)) continue;
        Close();
        return Link::Busy;
      }
      Close();
      return Link::NoLogger;
    }
    Close();
  }
  return Link::NoLogger;
}

std::string SystemLog::Message(int severity, std::string_view line) const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", Months[local.tm_mon % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string message = "<" + std::to_string(FacilityAuthpriv * 8 + (severity & 7)) + ">" + stamp +
                        " wardex[" + std::to_string(pid_) + "]: ";
  message += line;
  if (stream_) message += '\0';
  return message;
}

// One message while its time lasts. A stream left with part of a message
// is closed: the next message must not run on from it.
SystemLog::Sent SystemLog::Send(std::string_view message, std::uint64_t untilUs) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n =
        send(fd_, message.data() + sent, message.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      // Should a break end the wait below, the next line closes this stream.
      midMessage_ = sent < message.size();
      continue;
    }
    if (!Retry()) {
      const int error = errno;
      Close();
      return LoggerGone(error) && sent == 0 ? Sent::Gone : Sent::Dropped;
    }
    if (!WaitUntil(fd_, untilUs, LineWaitUs)) {
      if (sent > 0) Close();
      return Sent::Dropped;
    }
  }
  return Sent::Yes;
}

bool SystemLog::Write(int severity, std::string_view line) {
  if (midMessage_) Close();
  const std::uint64_t until = timing::MonotonicMicros() + LineWaitUs;
  // Twice at most: a logger restarted since the last line has a new socket.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      const Link link = Connect(until);
      if (link == Link::NoLogger) return true;
      if (link == Link::Busy) return false;
    }
    switch (Send(Message(severity, line), until)) {
      case Sent::Yes: return true;
      case Sent::Dropped: return false;
      case Sent::Gone: break;
    }
  }
  return true;
}

}  // namespace door
