// Who called, as the opened line tells the door: an IPv4 caller on a
// dual-stack socket as IPv4; the caller a trusted balancer's header names,
// a refused header with the connection's own peer, a health check; the
// client of an ssh session on sshd's pty, and no other tty's.
#include "linux/linux_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "line/address_text.h"
#include "loopback.h"
#include "run/exit.h"

namespace {

using namespace std::string_literals;

// A loopback TCP connection: the listener on addressFamily's loopback (for
// AF_INET6 a dual-stack socket), the caller from 127.0.0.5.
struct Connection : linux_test::LoopbackConnection {
  explicit Connection(int family) : LoopbackConnection(0x7f000005, family) {}
  void Send(const std::string& bytes) const {
    EXPECT_EQ(send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string Peer() const { return "127.0.0.5:" + std::to_string(callerPort); }
};

line::LineChoice Descriptor(int fd, const char* proxyFrom = nullptr) {
  line::LineChoice choice;
  choice.source = line::LineChoice::Source::Descriptor;
  choice.fd = fd;
  if (proxyFrom != nullptr) {
    std::string fault;
    choice.proxyFrom = *line::ParseNetworks(proxyFrom, fault);
  }
  return choice;
}

TEST(OpenedLineTest, AnIpv4CallerOnATcp6SocketIsIpv4) {
  const Connection c(AF_INET6);
  line::LinuxLine line;
  const line::OpenedLine opened = line.Open(0, Descriptor(c.served));
  ASSERT_TRUE(opened.open) << opened.failure;
  EXPECT_EQ(opened.kind, "tcp6 socket");
  EXPECT_EQ(opened.peer, c.Peer());
}

TEST(OpenedLineTest, TheCallerABalancerNames) {
  struct Case {
    const char* name;
    const char* proxyFrom;
    std::string sent;
    bool open, refused, healthCheck;
    std::string kind, peer;  // "real": the connection's own peer
  };
  const std::string v1 = "PROXY TCP4 192.0.2.7 127.0.0.1 40112 2323\r\n";
  const std::string local = "\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"s;
  const Case cases[] = {
      {"v1 from the balancer", "127.0.0.5", v1, true, false, false, "tcp socket, PROXY v1",
       "192.0.2.7:40112"},
      {"UNKNOWN from the balancer", "127.0.0.0/8", "PROXY UNKNOWN\r\n", true, false, false,
       "tcp socket, PROXY v1", "real"},
      {"a health check", "127.0.0.5", local, false, false, true, "", ""},
      {"no header from the balancer", "127.0.0.5", "\xff\xfb\x18", false, true, false, "", "real"},
      {"a header from another address", "10.0.0.0/8", v1, false, true, false, "", "real"},
      {"a header and no --proxy-from", nullptr, v1, false, true, false, "", "real"},
      {"a direct caller", "10.0.0.0/8", "\xff\xfb\x18", true, false, false, "tcp socket", "real"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Connection c(AF_INET);
    c.Send(k.sent);
    usleep(20'000);
    line::LinuxLine line;
    const line::OpenedLine opened = line.Open(0, Descriptor(c.served, k.proxyFrom));
    EXPECT_EQ(opened.open, k.open) << opened.failure;
    EXPECT_EQ(opened.refused, k.refused);
    EXPECT_EQ(opened.healthCheck, k.healthCheck);
    EXPECT_EQ(opened.peer, k.peer == "real" ? c.Peer() : k.peer);
    if (k.open) {
      EXPECT_EQ(opened.kind, k.kind);
    }
    if (k.refused) {
      EXPECT_NE(opened.failure.find(c.Peer()), std::string::npos) << opened.failure;
    }
    EXPECT_EQ(line.Fd(), k.open ? c.served : -1);
    // What a command or a forwarded header is told: the header's two ends.
    if (k.open && k.peer != "real") {
      EXPECT_EQ(line::PeerText(opened.address.remote), "192.0.2.7:40112");
      EXPECT_EQ(line::PeerText(opened.address.local), "127.0.0.1:2323");
    }
  }
}

// HAProxy resets its health check's connection as soon as the header is
// sent: the door finds a socket without a peer, the LOCAL header queued.
// Behind a balancer that is a health check; otherwise a caller who had gone
// (a carrier lost, not a fault of the set-up). A socket never connected is
// no caller's line at all.
TEST(OpenedLineTest, AHealthCheckGoneBeforeTheDoorLooked) {
  for (const char* proxyFrom : {"127.0.0.5", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(proxyFrom ? "behind a balancer" : "no --proxy-from");
    Connection c(AF_INET);
    c.Send("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"s);
    const linger reset{1, 0};
    setsockopt(c.caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(c.caller);
    c.caller = -1;
    usleep(20'000);
    line::LinuxLine line;
    const line::OpenedLine opened = line.Open(0, Descriptor(c.served, proxyFrom));
    EXPECT_FALSE(opened.open);
    EXPECT_EQ(opened.healthCheck, proxyFrom != nullptr);
    EXPECT_EQ(opened.gone, proxyFrom == nullptr);
    EXPECT_FALSE(opened.refused);
  }
  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unconnected, 0);
  line::LinuxLine line;
  const line::OpenedLine opened = line.Open(0, Descriptor(unconnected, nullptr));
  close(unconnected);
  EXPECT_TRUE(opened.refused);
  EXPECT_FALSE(opened.gone);
  EXPECT_EQ(opened.failure, "a socket with no connection");
}

// sshd gives the session a pty (SSH_TTY) and names its client in
// SSH_CONNECTION. A tty that is not the session's inherits both (a BBS
// started from the sysop's ssh login): its caller is not the sysop.
TEST(OpenedLineTest, AnSshSessionsClientOnItsPty) {
  int master = -1, slave = -1, otherMaster = -1, otherSlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave), other = ttyname(otherSlave);
  struct Case {
    const char* name;
    const char* connection;
    std::string tty;
    std::string kind, peer;
  };
  const Case cases[] = {
      {"the session's pty", "192.0.2.7 40112 192.0.2.1 22", path, "ssh, tty " + path,
       "192.0.2.7:40112"},
      {"IPv6", "2001:db8::7 40113 2001:db8::1 22", path, "ssh, tty " + path, "[2001:db8::7]:40113"},
      {"another tty", "192.0.2.7 40112 192.0.2.1 22", other, "tty " + path, ""},
      {"no SSH_TTY", "192.0.2.7 40112 192.0.2.1 22", "", "tty " + path, ""},
      {"a malformed SSH_CONNECTION", "192.0.2.7; x", path, "tty " + path, ""},
      {"no SSH_CONNECTION", nullptr, path, "tty " + path, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connection != nullptr)
      setenv("SSH_CONNECTION", c.connection, 1);
    else
      unsetenv("SSH_CONNECTION");
    if (!c.tty.empty())
      setenv("SSH_TTY", c.tty.c_str(), 1);
    else
      unsetenv("SSH_TTY");
    line::LinuxLine line;
    const line::OpenedLine opened = line.Open(0, Descriptor(slave));
    ASSERT_TRUE(opened.open) << opened.failure;
    EXPECT_EQ(opened.kind, c.kind);
    EXPECT_EQ(opened.peer, c.peer);
  }
  // A device the door opens itself is never the session's line.
  setenv("SSH_CONNECTION", "192.0.2.7 40112 192.0.2.1 22", 1);
  setenv("SSH_TTY", path.c_str(), 1);
  line::LineChoice device;
  device.path = path;
  line::LinuxLine line;
  const line::OpenedLine opened = line.Open(0, device);
  ASSERT_TRUE(opened.open) << opened.failure;
  EXPECT_EQ(opened.peer, "");
  line.Restore();
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_TTY");
  for (int fd : {master, slave, otherMaster, otherSlave}) close(fd);
}

}  // namespace
