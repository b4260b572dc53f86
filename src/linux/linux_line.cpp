#include "linux/linux_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/socket_line.h"
#include "linux/tty_line.h"

namespace line {

std::unique_ptr<FdLine> OpenFdLine(std::uint8_t port, const LineChoice& choice,
                                   std::string& failure, std::int64_t stallLimitUs) {
  const FdLine::Settings settings{
      .port = port,
      .telnet = choice.telnet,
      .negotiate = choice.telnet && choice.negotiate,
      .modem = choice.modem,
      .stallLimitUs = stallLimitUs,
  };
  if (choice.source == LineChoice::Source::Device)
    return TtyLine::Open(choice.path, settings, failure);
  struct stat info {};
  if (fstat(choice.fd, &info) != 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  if (S_ISSOCK(info.st_mode)) return SocketLine::Adopt(choice.fd, settings, failure);
  if (isatty(choice.fd) == 1) return TtyLine::Adopt(choice.fd, settings, failure);
  failure = std::string(S_ISFIFO(info.st_mode)  ? "a pipe"
                        : S_ISREG(info.st_mode) ? "a regular file"
                        : S_ISDIR(info.st_mode) ? "a directory"
                        : S_ISCHR(info.st_mode) ? "a character device"
                                                : "a file") +
            ", neither a tty nor a socket";
  return nullptr;
}

LinuxLine::LinuxLine() {
  InstallSerialDriver(&absent_);
}

LinuxLine::~LinuxLine() {
  Restore();
}

OpenedLine LinuxLine::Open(std::uint8_t port, const LineChoice& choice) {
  Restore();
  OpenedLine opened;
  line_ = OpenFdLine(port, choice, opened.failure);
  if (!line_) {
    // A descriptor is handed over as the caller's line: one that is none is
    // a fault of the set-up, not a call to run locally.
    opened.refused = choice.source == LineChoice::Source::Descriptor;
    return opened;
  }
  InstallSerialDriver(line_.get());
  opened.open = true;
  opened.kind = line_->Kind();
  opened.peer = line_->Peer();
  opened.address = line_->Address();
  return opened;
}

int LinuxLine::Fd() const {
  return line_ ? line_->Fd() : -1;
}

bool LinuxLine::CarrierPollable(std::uint8_t port) const {
  return line_ && line_->CarrierPollable(port);
}

std::uint64_t LinuxLine::InputHeldUntilUs() const {
  return line_ ? line_->InputHeldUntilUs() : 0;
}

int LinuxLine::Release() {
  auto* tty = dynamic_cast<TtyLine*>(line_.get());
  const int kept = tty != nullptr ? tty->KeepOpen() : -1;
  Restore();
  return kept;
}

void LinuxLine::Restore() {
  if (!line_) return;
  line_->Restore();
  InstallSerialDriver(&absent_);
  line_.reset();
}

}  // namespace line
