// A TCP connection on loopback for the Linux line tests: the caller's end,
// bound to an address of its own, and the end the door is given, as
// accept() returns it. Listened for on IPv4, or on a dual-stack IPv6
// socket, where the IPv4 caller arrives as an IPv4-mapped address. Both
// ends are closed with the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace linux_test {

class LoopbackConnection {
 public:
  // from: the caller's IPv4 address, host order (127.0.0.2 is 0x7f000002).
  explicit LoopbackConnection(std::uint32_t from = INADDR_LOOPBACK, int listenFamily = AF_INET) {
    const int listener = socket(listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (listenFamily == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(at);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_any;
      const int no = 0;
      setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      length = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(at);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = listenFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(at).sin_port;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(from);
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller >= 0 && bind(caller, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
        connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      socklen_t n = sizeof own;
      if (getsockname(caller, reinterpret_cast<sockaddr*>(&own), &n) == 0)
        callerPort = ntohs(own.sin_port);
    }
    close(listener);
  }
  ~LoopbackConnection() {
    if (caller >= 0) close(caller);
    if (served >= 0) close(served);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // The served end handed over (to a line that closes it itself).
  int TakeServed() {
    const int fd = served;
    served = -1;
    return fd;
  }
  bool Open() const { return caller >= 0 && served >= 0; }

  int caller = -1;
  int served = -1;
  std::uint16_t callerPort = 0;
};

}  // namespace linux_test
