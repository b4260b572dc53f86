// The forwarder: a caller let in is put through by the door itself to a
// BBS on a TCP port (--forward), instead of a program run in its place.
//
// Contract:
//   - ConnectToBbs: HOST is looked up (an address needs no lookup) and each
//     of its addresses tried in turn, all within one bound; a refusal moves
//     on to the next address, and when none answers the last one's reason
//     is told. Nothing waits past the bound, and a break signal ends the
//     wait at once.
//   - Relay: the bytes go both ways as they are (telnet included: the
//     BBS's server and the caller's client speak it to each other), after
//     what the door sends the BBS first (a PROXY header). Each way waits in
//     poll() for its source to have bytes and its destination room, so the
//     relay sleeps while nothing moves; between two sockets the bytes move
//     by splice() through a pipe without being copied into the door, on a
//     tty by read() and write() through a buffer. TCP's urgent data goes on
//     as ordinary bytes where it stands (SO_OOBINLINE): a telnet SYNCH
//     keeps its IAC DM, and no urgent mark stalls a way.
//   - The end: when the BBS ends (a close, a reset), what it sent is
//     delivered and the relay ends. When the caller ends (a hang-up, a
//     close), what the caller sent is delivered, the BBS's socket is shut
//     for writing, and what the BBS still sends reaches a caller who only
//     half-closed, until the BBS ends too. Once either side has ended, the
//     relay also ends when nothing has moved for LingerUs. A break signal
//     (SIGINT, SIGTERM, SIGHUP) ends it at once.
//   - The caller's descriptor is non-blocking for the relay and a tty is
//     raw (8-bit, no echo, no line editing, its modem lines as found); both
//     are put back as found at the end. It is not closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace line {

inline constexpr std::int64_t ConnectLimitUs = 10'000'000;
inline constexpr std::int64_t LingerUs = 2'000'000;

// The connected socket (non-blocking, close-on-exec), or -1 with the
// reason in failure: the lookup's, the connection's ("Connection
// refused"), "no answer within 10 s", or "stopped by a signal" when a
// break came first (run::BreakPending then tells).
int ConnectToBbs(const std::string& host, std::uint16_t port, std::int64_t limitUs,
                 std::string& failure);

struct RelayEnd {
  enum class By { Caller, Bbs, Break };
  By by = By::Caller;       // the side that ended first
  std::uint64_t toBbs = 0;  // the caller's bytes delivered (what was sent first not counted)
  std::uint64_t toCaller = 0;
};

// Relays between the caller's descriptor and the BBS's socket, first
// sending the BBS `first`, until the call ends as the contract says.
RelayEnd Relay(int caller, int bbs, std::string_view first);

// Sends text to the caller as far as the line takes it at once, without
// waiting: a note before the door lets the line go.
void TellCaller(int caller, std::string_view text);

}  // namespace line
