// A stream socket as the caller's line: inherited from the BBS (--fd, a
// DOOR32.SYS socket handle) or on stdin (inetd, a systemd socket unit with
// Accept=yes).
//
// Carrier is the peer being there: its close or reset (POLLRDHUP, POLLHUP,
// POLLERR, a read at the end of the stream, a failed send) is carrier loss
// for good. There is no DTR and no modem: Disconnect ends the connection for
// the caller and for the host that shares the socket alike. On TCP that is
// the end of the stream after the door's last byte (FIN), then a reset
// (connect to AF_UNSPEC): the caller sees the stream end, and the host's
// next write fails with ECONNRESET, which raises no SIGPIPE, so a host that
// does not ignore SIGPIPE survives to free its node if it takes a failed
// write for a hang-up. (After a shutdown alone the host's write fails with
// EPIPE and SIGPIPE; a close alone, or SO_LINGER 0 and a close, leaves the
// caller on the host's copy of the socket.) A caller who hung up is reset
// the same way when the line is put back. Other stream sockets are shut
// down both ways. Output busy is the socket's unsent queue (SIOCOUTQ),
// which no purge can take back; the line has no speed of its own. The
// descriptor's flags are left alone (every call passes MSG_DONTWAIT), and
// it is not closed: the BBS may go on with the call after the door.
//
// The peer is written as people write addresses: an IPv4 caller on a
// dual-stack (tcp6) socket as IPv4, IPv6 in brackets before the port.
#pragma once

#include <memory>
#include <string>

#include "linux/fd_line.h"

namespace line {

// True when fd is a stream socket whose connection has ended already: a
// caller reset before the door took the line (no peer any more, yet the
// socket was accepted: it keeps its local port, or holds the reset's
// error). A socket never connected is none.
bool ConnectionEnded(int fd);

class SocketLine : public FdLine {
 public:
  // nullptr with the reason in failure when fd is no connected stream
  // socket (a datagram socket, a listening one, one never connected).
  static std::unique_ptr<SocketLine> Adopt(int fd, const Settings& settings, std::string& failure);
  ~SocketLine() override;

  std::string Kind() const override { return kind_; }
  std::string Peer() const override { return peer_; }
  CallerAddress Address() const override { return address_; }
  // A balancer passed the call on (a PROXY protocol header of this
  // version): the caller it names, and what it called, are the connection's
  // ends from now on.
  void PassedOn(const CallerAddress& caller, int version);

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
  void KindRestore() override;

 private:
  SocketLine(int fd, const Settings& settings);
  void Drop();

  std::string kind_;
  std::string peer_;
  bool peerGone_ = false;  // the caller's end was seen closed or reset
  bool dropped_ = false;   // the door has ended the connection
  CallerAddress address_;
};

}  // namespace line
