// A stream socket as the caller's line: inherited from the BBS (--fd, a
// DOOR32.SYS socket handle) or on stdin (inetd, a systemd socket unit with
// Accept=yes).
//
// Carrier is the peer being there: its close or reset (POLLRDHUP, POLLHUP,
// POLLERR, a read at the end of the stream, a failed send) is carrier loss
// for good. There is no DTR and no modem: Disconnect shuts the connection
// down. Output busy is the socket's unsent queue (SIOCOUTQ), which no purge
// can take back; the line has no speed of its own. The descriptor's flags
// are left alone (every call passes MSG_DONTWAIT), and it is not closed: the
// BBS may go on with the call after the door.
#pragma once

#include <memory>
#include <string>

#include "linux/fd_line.h"

namespace line {

class SocketLine : public FdLine {
 public:
  // nullptr with the reason in failure when fd is no connected stream
  // socket (a datagram socket, a listening one, one never connected).
  static std::unique_ptr<SocketLine> Adopt(int fd, const Settings& settings, std::string& failure);
  ~SocketLine() override;

  std::string Kind() const override { return kind_; }
  std::string Peer() const override { return peer_; }
  CallerAddress Address() const override { return address_; }

 protected:
  ssize_t ReadSome(char* buffer, std::size_t size) override;
  ssize_t WriteSome(const char* bytes, std::size_t size) override;
  bool KindCarrier() override;
  std::size_t KernelQueued() override;
  void KindPurgeOutput() override {}
  void KindPurgeInput() override;
  void KindDtr(bool) override {}
  std::uint32_t KindBitsPerSecond() override { return DefaultBitsPerSecond; }
  bool KindCarrierPollable() const override { return true; }
  short KindHangUpEvents() const override;
  bool KindDisconnect() override;
  void KindRestore() override {}

 private:
  SocketLine(int fd, const Settings& settings);

  std::string kind_;
  std::string peer_;
  CallerAddress address_;
};

}  // namespace line
