// The system log on Linux, written by the door itself: each log line one
// message to the socket at /dev/log, in the form Debian's syslog daemons
// and journald take (RFC 3164): "<PRI>Mmm dd hh:mm:ss wardex[PID]: line",
// facility authpriv, the severity the door gives. A datagram socket, or a
// stream one (each message ended by a NUL) where the logger listens so.
//
// Nothing on this path may hold the door: the socket never blocks, a line
// the logger does not take at once (a stalled journald, a full queue, a
// listener whose backlog is full) waits for room at most 100 ms, which a
// break signal still ends, and is then dropped. glibc's syslog() blocked
// there, and after a signal reconnected and blocked again. The time zone
// is read once, when the log is made, so that no line reads a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

class SystemLog {
 public:
  static constexpr int FacilityAuthpriv = 10;
  static constexpr std::int64_t LineWaitUs = 100'000;

  explicit SystemLog(std::string path = "/dev/log");
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // Sends one line; false when a logger is there but did not take it in
  // time and it was dropped. With no logger at the path the line goes
  // nowhere, as syslog's did, and that is no drop.
  bool Write(int severity, std::string_view line);

 private:
  enum class Link { Up, NoLogger, Busy };
  enum class Sent { Yes, Dropped, Gone };
  Link Connect(std::uint64_t untilUs);
  Sent Send(std::string_view message, std::uint64_t untilUs);
  void Close();
  std::string Message(int severity, std::string_view line) const;

  const std::string path_;
  const pid_t pid_;
  int fd_ = -1;
  bool stream_ = false;
  bool midMessage_ = false;  // a stream with part of a message sent
};

}  // namespace door
