#include "linux/forwarder.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "linux/waits.h"
#include "run/exit.h"

namespace line {

namespace {

// The longest a lookup waits between two looks for a break.
constexpr std::int64_t LookupSliceUs = 100'000;
// A way's buffer when the bytes pass through the door.
constexpr std::size_t BufferBytes = 64 * 1024;

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::int64_t RemainingUs(std::uint64_t deadline) {
  return static_cast<std::int64_t>(deadline) - static_cast<std::int64_t>(timing::MonotonicMicros());
}

std::string NoAnswer(std::int64_t limitUs) {
  return "no answer within " + std::to_string((limitUs + 999'999) / 1'000'000) + " s";
}

// A lookup under way in the resolver's own thread; it stays allocated as
// long as the resolver may still write into it.
struct Lookup {
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
};

// The addresses of host, or nullptr with the reason. An address is taken
// as it is; a name is looked up by the system's resolver (getaddrinfo_a),
// waited for until the deadline a slice at a time, so a break is seen.
addrinfo* Resolve(const std::string& host, std::uint16_t port, std::uint64_t deadline,
                  std::int64_t limitUs, std::string& failure) {
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int numeric =
      getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &found);
  if (numeric == 0) return found;
  if (numeric != EAI_NONAME) {
    failure = gai_strerror(numeric);
    return nullptr;
  }
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (const int started = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); started != 0) {
    failure = gai_strerror(started);
    return nullptr;
  }
  for (;;) {
    const int state = gai_error(&lookup->request);
    if (state == 0) return lookup->request.ar_result;
    if (state != EAI_INPROGRESS) {
      failure = gai_strerror(state);
      return nullptr;
    }
    const std::int64_t remaining = RemainingUs(deadline);
    if (run::BreakPending() || remaining <= 0) break;
    const std::int64_t slice = std::min(remaining, LookupSliceUs);
    const timespec wait{static_cast<time_t>(slice / 1'000'000),
                        static_cast<long>(slice % 1'000'000 * 1000)};
    gai_suspend(requests, 1, &wait);
  }
  failure = run::BreakPending() ? "stopped by a signal" : NoAnswer(limitUs);
  if (gai_cancel(&lookup->request) != EAI_CANCELED) {
    // Still in the resolver's hands: it writes its answer there later.
    if (gai_error(&lookup->request) == 0)
      freeaddrinfo(lookup->request.ar_result);
    else
      lookup.release();
  }
  return nullptr;
}

// One address tried until the deadline: the socket, or -1 with the reason.
int ConnectOne(const addrinfo& to, std::uint64_t deadline, std::int64_t limitUs,
               std::string& failure) {
  OwnedFd fd(socket(to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol));
  if (fd.Get() < 0) {
    failure = std::strerror(errno);
    return -1;
  }
  if (connect(fd.Get(), to.ai_addr, to.ai_addrlen) == 0) return fd.Release();
  if (errno != EINPROGRESS && errno != EINTR) {
    failure = std::strerror(errno);
    return -1;
  }
  for (;;) {
    const std::int64_t remaining = RemainingUs(deadline);
    if (remaining <= 0) {
      failure = NoAnswer(limitUs);
      return -1;
    }
    pollfd wait{fd.Get(), POLLOUT, 0};
    const int ready = timing::PollOrBreak(&wait, 1, remaining, timing::Pause::Skip);
    if (ready < 0) {
      failure = std::strerror(errno);
      return -1;
    }
    if (ready == 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return fd.Release();
    failure = std::strerror(error);
    return -1;
  }
}

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// TCP's urgent data is taken as ordinary bytes where it stands: a telnet
// client's or server's SYNCH keeps its IAC DM, and no urgent mark stops a
// way (splice stops at one, and a read that is not inline skips its byte).
void UrgentInline(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

// The caller's descriptor as the relay needs it, put back as found when it
// goes out of scope.
class CallerSettings {
 public:
  explicit CallerSettings(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    socklen_t size = sizeof inline_;
    socket_ = getsockopt(fd_, SOL_SOCKET, SO_OOBINLINE, &inline_, &size) == 0;
    if (socket_) UrgentInline(fd_);
    tty_ = tcgetattr(fd_, &saved_) == 0;
    if (!tty_) return;
    termios raw = saved_;
    cfmakeraw(&raw);  // CLOCAL and HUPCL stay: a modem's hang-up still ends the call
    timing::RetryEintr([&] { return tcsetattr(fd_, TCSANOW, &raw); });
  }
  ~CallerSettings() {
    if (tty_) timing::RetryEintr([&] { return tcsetattr(fd_, TCSANOW, &saved_); });
    if (socket_) setsockopt(fd_, SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_);
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
  }
  CallerSettings(const CallerSettings&) = delete;
  CallerSettings& operator=(const CallerSettings&) = delete;

 private:
  int fd_;
  int flags_;
  bool socket_ = false;
  int inline_ = 0;
  bool tty_ = false;
  termios saved_{};
};

// One way of the relay, from one descriptor to the other: through a pipe
// with splice(), or through a buffer with read() and write().
class Way {
 public:
  // shutDown: the destination's socket is shut for writing once the source
  // has ended and all it sent is out, so that its reader sees the end.
  Way(int from, int to, bool splice, bool shutDown) : from_(from), to_(to), shutDown_(shutDown) {
    if (splice && pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) == 0) {
      const int size = fcntl(pipe_[0], F_GETPIPE_SZ);
      capacity_ = size > 0 ? static_cast<std::size_t>(size) : 4096;
    } else {
      pipe_[0] = pipe_[1] = -1;
      buffer_.resize(BufferBytes);
      capacity_ = BufferBytes;
    }
  }
  ~Way() {
    for (const int fd : pipe_)
      if (fd >= 0) close(fd);
  }
  Way(const Way&) = delete;
  Way& operator=(const Way&) = delete;

  // What the destination gets before the source's bytes (it fits: a pipe
  // holds at least a page).
  void Queue(std::string_view bytes) {
    if (bytes.empty()) return;
    if (Splicing()) {
      const ssize_t n = write(pipe_[1], bytes.data(), bytes.size());
      if (n > 0) held_ += static_cast<std::size_t>(n);
    } else {
      std::copy(bytes.begin(), bytes.end(), buffer_.begin());
      held_ = bytes.size();
    }
    uncounted_ = held_;
  }

  bool WantsInput() const { return !ended_ && !full_ && held_ < capacity_; }
  bool WantsOutput() const { return !done_ && held_ > 0; }
  // The source has ended, or the destination is gone.
  bool Ended() const { return ended_; }
  // Ended, and nothing more to deliver.
  bool Done() const { return done_; }
  bool DestinationGone() const { return gone_; }
  std::uint64_t Moved() const { return moved_; }

  // Takes what the source has, as far as there is room; true when
  // something changed.
  bool Fill() {
    ssize_t n;
    if (Splicing()) {
      n = splice(from_, nullptr, pipe_[1], nullptr, capacity_ - held_,
                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      // Nothing, though the source was ready and the pipe is empty: splice
      // stops at TCP's urgent mark, which a read takes past.
      if (n < 0 && errno == EAGAIN && held_ == 0) n = ReadIntoPipe();
    } else {
      if (held_ == 0) start_ = 0;
      if (start_ + held_ == buffer_.size()) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), buffer_.end(),
                  buffer_.begin());
        start_ = 0;
      }
      n = read(from_, buffer_.data() + start_ + held_, buffer_.size() - start_ - held_);
    }
    if (n > 0) {
      held_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A pipe can run out of its slots before its bytes: no more is taken
      // until some has gone out.
      if (held_ > 0) full_ = true;
      return false;
    }
    ended_ = true;  // the end of the stream, a reset, a hung-up tty
    Finish();
    return true;
  }

  // Hands what is held to the destination, as far as it takes it; true
  // when something changed.
  bool Drain() {
    const ssize_t n = Splicing() ? splice(pipe_[0], nullptr, to_, nullptr, held_,
                                          SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                 : write(to_, buffer_.data() + start_, held_);
    if (n > 0) {
      const auto sent = static_cast<std::size_t>(n);
      held_ -= sent;
      if (!Splicing()) start_ += sent;
      const std::size_t header = std::min(uncounted_, sent);
      uncounted_ -= header;
      moved_ += sent - header;
      full_ = false;
      Finish();
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    // The destination is gone: nothing more can reach it.
    gone_ = ended_ = done_ = true;
    held_ = 0;
    return true;
  }

 private:
  bool Splicing() const { return pipe_[0] >= 0; }
  // One read through the door into the empty pipe, which takes it whole.
  ssize_t ReadIntoPipe() {
    char bytes[4096];
    const ssize_t n = read(from_, bytes, sizeof bytes);
    if (n <= 0) return n;
    return write(pipe_[1], bytes, static_cast<std::size_t>(n));
  }
  void Finish() {
    if (!ended_ || held_ > 0 || done_) return;
    done_ = true;
    if (shutDown_) shutdown(to_, SHUT_WR);
  }

  const int from_, to_;
  const bool shutDown_;
  int pipe_[2] = {-1, -1};
  std::vector<char> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0, held_ = 0;
  std::size_t uncounted_ = 0;  // queued bytes not yet out, not the source's
  bool full_ = false, ended_ = false, done_ = false, gone_ = false;
  std::uint64_t moved_ = 0;
};

short Events(const Way& in, const Way& out) {
  return static_cast<short>((in.WantsInput() ? POLLIN : 0) | (out.WantsOutput() ? POLLOUT : 0));
}

}  // namespace

int ConnectToBbs(const std::string& host, std::uint16_t port, std::int64_t limitUs,
                 std::string& failure) {
  const std::uint64_t deadline = timing::MonotonicMicros() + static_cast<std::uint64_t>(limitUs);
  try {
    addrinfo* found = Resolve(host, port, deadline, limitUs, failure);
    if (found == nullptr) return -1;
    int fd = -1;
    try {
      for (const addrinfo* to = found; to != nullptr && fd < 0; to = to->ai_next)
        fd = ConnectOne(*to, deadline, limitUs, failure);
    } catch (...) {
      freeaddrinfo(found);
      throw;
    }
    freeaddrinfo(found);
    return fd;
  } catch (const run::ProgramEnd&) {
    failure = "stopped by a signal";
    return -1;
  }
}

RelayEnd Relay(int caller, int bbs, std::string_view first) {
  const CallerSettings settings(caller);
  const bool splice = IsSocket(caller);
  UrgentInline(bbs);
  // The caller's socket is left open both ways: the program that gave it
  // to the door may go on with the call.
  Way up(caller, bbs, splice, true), down(bbs, caller, splice, false);
  up.Queue(first);
  RelayEnd end;
  bool someEnded = false;
  // The first side to end: the caller hung up or cannot be written to, or
  // the BBS did.
  const auto noteEnd = [&] {
    if (someEnded) return;
    const bool callerEnded = (up.Ended() && !up.DestinationGone()) || down.DestinationGone();
    const bool bbsEnded = (down.Ended() && !down.DestinationGone()) || up.DestinationGone();
    if (!callerEnded && !bbsEnded) return;
    someEnded = true;
    end.by = callerEnded ? RelayEnd::By::Caller : RelayEnd::By::Bbs;
  };
  std::uint64_t lastMovedUs = timing::MonotonicMicros();
  try {
    while (!down.Done()) {
      std::int64_t timeoutUs = -1;
      if (someEnded) {
        timeoutUs = static_cast<std::int64_t>(lastMovedUs + LingerUs) -
                    static_cast<std::int64_t>(timing::MonotonicMicros());
        if (timeoutUs <= 0) break;
      }
      const short callerEvents = Events(up, down), bbsEvents = Events(down, up);
      // A descriptor with nothing to wait for is left out: its hang-up
      // would wake every wait.
      pollfd fds[2] = {{callerEvents != 0 ? caller : -1, callerEvents, 0},
                       {bbsEvents != 0 ? bbs : -1, bbsEvents, 0}};
      if (timing::PollOrBreak(fds, 2, timeoutUs, timing::Pause::Skip) < 0) break;
      constexpr short Input = POLLIN | timing::HangUpEvents,
                      Output = POLLOUT | timing::HangUpEvents;
      bool moved = false;
      if ((fds[0].revents & Input) != 0 && up.WantsInput()) moved |= up.Fill();
      if ((fds[1].revents & Input) != 0 && down.WantsInput()) moved |= down.Fill();
      if ((fds[1].revents & Output) != 0 && up.WantsOutput()) moved |= up.Drain();
      if ((fds[0].revents & Output) != 0 && down.WantsOutput()) moved |= down.Drain();
      if (moved) lastMovedUs = timing::MonotonicMicros();
      noteEnd();
    }
  } catch (const run::ProgramEnd&) {
    someEnded = true;
    end.by = RelayEnd::By::Break;
  }
  noteEnd();
  end.toBbs = up.Moved();
  end.toCaller = down.Moved();
  return end;
}

void TellCaller(int caller, std::string_view text) {
  const int flags = fcntl(caller, F_GETFL);
  if (flags >= 0) fcntl(caller, F_SETFL, flags | O_NONBLOCK);
  timing::WriteWhole(caller, text);
  if (flags >= 0) fcntl(caller, F_SETFL, flags);
}

}  // namespace line
