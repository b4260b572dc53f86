// The PROXY protocol header taken off a real TCP connection on loopback:
// from a trusted balancer, whole or in pieces, exactly its bytes and none
// of the caller's; refused when it is missing, late, cut off or invalid, or
// when it comes from anyone else; nothing awaited from a direct caller.
#include "linux/proxy_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/waits.h"
#include "loopback.h"
#include "run/exit.h"

namespace {

using namespace std::string_literals;
using line::ProxyIn;
using Outcome = ProxyIn::Outcome;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t ShortWaitUs = 300'000;

// A TCP connection on loopback, the client bound to 127.0.0.2 (a caller or a
// balancer of its own address), the served end as the door gets it.
class ProxyInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run::ResetExitState();
    connection_.emplace(0x7f000002);
    ASSERT_TRUE(connection_->Open());
    client_ = connection_->caller;
    served_ = connection_->served;
    peer_ = line::Ipv4Endpoint({127, 0, 0, 2}, connection_->callerPort);
  }
  void TearDown() override { connection_.reset(); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  ProxyIn Take(const char* trusted, std::int64_t waitUs = ShortWaitUs) {
    std::string fault;
    const auto networks = line::ParseNetworks(trusted, fault);
    return line::TakeProxyHeader(served_, {.remote = peer_, .local = {}},
                                 networks ? *networks : std::vector<line::PeerNetwork>{}, waitUs);
  }
  // What is left on the connection for the door's line.
  std::string Left() {
    char buffer[256];
    const ssize_t n = recv(served_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  std::string From() const { return line::PeerText(peer_); }

  std::optional<linux_test::LoopbackConnection> connection_;
  int client_ = -1, served_ = -1;
  line::Endpoint peer_;
};

const std::string V2Local = "\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"s;
const std::string V2Caller =
    "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c"s + "\xc0\x00\x02\x07\x7f\x00\x00\x01\x9c\xb0\x09\x13"s;

TEST_F(ProxyInTest, FromATrustedBalancerTheHeaderAloneIsTaken) {
  struct Case {
    const char* name;
    std::string header;
    Outcome outcome;
    const char* caller;  // "": the connection's own peer
    int version;
  };
  const Case cases[] = {
      {"v1", "PROXY TCP4 192.0.2.7 127.0.0.1 40112 2323\r\n", Outcome::Proxied, "192.0.2.7:40112",
       1},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Outcome::Direct, "", 1},
      {"v2", V2Caller, Outcome::Proxied, "192.0.2.7:40112", 2},
      {"v2 LOCAL", V2Local, Outcome::HealthCheck, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The caller's first bytes come in the same segment as the header.
    Send(c.header + "\xff\xfd\x01keys"s);
    const ProxyIn in = Take("127.0.0.0/8");
    EXPECT_EQ(in.outcome, c.outcome) << in.fault;
    EXPECT_EQ(line::PeerText(in.address.remote), *c.caller ? c.caller : From());
    EXPECT_EQ(in.version, c.version);
    EXPECT_EQ(Left(), "\xff\xfd\x01keys"s);
  }
}

// A header sent a few bytes at a time is waited for, within the one bound.
TEST_F(ProxyInTest, AHeaderInPiecesIsWaitedFor) {
  for (const std::string& header : {"PROXY TCP4 192.0.2.7 127.0.0.1 40112 2323\r\n"s, V2Caller}) {
    TearDown();
    SetUp();
    std::thread balancer([&] {
      for (std::size_t at = 0; at < header.size(); at += 7) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Send(header.substr(at, 7));
      }
      Send("k");
    });
    const ProxyIn in = Take("127.0.0.2", 2'000'000);
    balancer.join();
    EXPECT_EQ(in.outcome, Outcome::Proxied) << in.fault;
    EXPECT_EQ(line::PeerText(in.address.remote), "192.0.2.7:40112");
    EXPECT_EQ(Left(), "k");
  }
}

TEST_F(ProxyInTest, FromATrustedBalancerWithoutAValidHeaderRefused) {
  struct Case {
    const char* name;
    std::string sent;
    bool close;
    std::string fault;  // after the peer's address
  };
  const Case cases[] = {
      {"nothing", "", false, " within 300 ms"},
      {"half a header, then nothing", "PROXY TCP4 192.0", false, " within 300 ms"},
      {"a caller's telnet", "\xff\xfb\x18", false, ""},
      {"an invalid line", "PROXY TCP4 192.0.2.7 127.0.0.1 40112\r\n", false, ""},
      {"closed before a header", "", true, " ended before a whole PROXY protocol header"},
      {"closed in a header", "\r\n\r\n\0\r\nQU"s, true,
       " ended before a whole PROXY protocol header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!c.sent.empty()) Send(c.sent);
    if (c.close) {
      close(client_);
      client_ = connection_->caller = -1;
    }
    const auto start = Clock::now();
    const ProxyIn in = Take("127.0.0.2");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(in.outcome, Outcome::Refused);
    if (c.name == std::string("nothing") || c.name == std::string("half a header, then nothing")) {
      EXPECT_EQ(in.fault, "no whole PROXY protocol header from " + From() + c.fault);
      EXPECT_GE(seconds, 0.29);
      EXPECT_LT(seconds, 1.5);
    } else if (c.close) {
      EXPECT_EQ(in.fault, "the connection from " + From() + c.fault);
    } else {
      EXPECT_NE(in.fault.find(" from " + From()), std::string::npos) << in.fault;
      EXPECT_LT(seconds, 0.2) << "an invalid header is refused at once";
    }
  }
}

// From anyone else nothing is awaited; a header is refused, whether or not
// --proxy-from names other balancers, and a caller's bytes stay for the line.
TEST_F(ProxyInTest, FromAnyoneElseAHeaderRefusedNothingAwaited) {
  Send("PROXY TCP4 192.0.2.7 127.0.0.1 40112 2323\r\n");
  usleep(20'000);
  ProxyIn in = Take("10.0.0.1");
  EXPECT_EQ(in.outcome, Outcome::Refused);
  EXPECT_EQ(in.fault,
            "a PROXY protocol header from " + From() + ", which --proxy-from does not name");
  in = Take("");
  EXPECT_EQ(in.outcome, Outcome::Refused);
  EXPECT_EQ(in.fault,
            "a PROXY protocol header from " + From() + ", and no --proxy-from names a balancer");

  TearDown();
  SetUp();
  Send(V2Local);
  usleep(20'000);
  EXPECT_EQ(Take("").outcome, Outcome::Refused);

  TearDown();
  SetUp();
  const auto start = Clock::now();
  in = Take("10.0.0.1");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(in.outcome, Outcome::Direct);
  EXPECT_EQ(in.address.remote, peer_);
  Send("\xff\xfb\x18PROXY ");
  usleep(20'000);
  EXPECT_EQ(Take("").outcome, Outcome::Direct);
  EXPECT_EQ(Left(), "\xff\xfb\x18PROXY ");
}

// A break signal ends the wait for a header like any other wait.
TEST_F(ProxyInTest, ABreakEndsTheWait) {
  timing::InstallSignalHandlers();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  const auto start = Clock::now();
  bool ended = false;
  try {
    Take("127.0.0.2", 5'000'000);
  } catch (const run::ProgramEnd& end) {
    ended = end.code == run::ExitTimeLimit;
  }
  stopper.join();
  timing::RemoveSignalHandlers();
  EXPECT_TRUE(ended);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  run::ResetExitState();
}

}  // namespace
