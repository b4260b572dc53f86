// Telnet on the caller's line, through libtelnet: what the peer sends is
// freed of IAC sequences (IAC IAC is one 0xFF) and of the byte after a CR
// when that is LF or NUL (NVT's two forms of a line end are one CR); what
// the door sends has its 0xFF doubled. Offer() opens the negotiation for a
// door that speaks first: WILL ECHO and WILL SUPPRESS-GO-AHEAD, so that the
// client echoes nothing itself and sends each key as it is typed. The
// client's answers and requests are handled by libtelnet's option table;
// its replies go out with the door's bytes.
//
// The codec takes only what the door agreed to. The door enables ECHO, SGA
// and BINARY, none of which has a subnegotiation, so every IAC SB ... IAC
// SE is dropped whole before libtelnet sees it, by a filter of a few states
// that keeps no bytes: libtelnet never starts its inflater (MCCP's
// COMPRESS2 subnegotiation, which it obeys unasked) and never gathers a
// subnegotiation's buffer. COMPRESS and COMPRESS2 are refused when asked.
// So the data bytes handed to the door never exceed the bytes received.
//
// Every buffer of the codec's own that the caller's bytes pass through is
// wiped after use (they may hold a try at the password); libtelnet hands
// data on from the buffer it is given, and keeps no copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace line {

class TelnetCodec {
 public:
  using Sink = std::function<void(std::string_view bytes)>;

  // toPeer takes the bytes for the line (escaped data, protocol replies);
  // toDoor the received data bytes.
  TelnetCodec(Sink toPeer, Sink toDoor);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  void Offer();
  void Receive(std::string_view fromPeer);
  // Takes the peer's bytes as Receive does but hands the door none of them:
  // the commands among them are still followed and answered. For input
  // that is dropped (a purge, a flood), at the speed of a memchr.
  void Discard(std::string_view fromPeer);
  void Send(std::string_view data);

  // What has passed, for the tests and the fuzz target: bytes received,
  // data bytes handed to the door, and how often libtelnet reported that
  // it began to decompress (never, by construction).
  std::uint64_t BytesReceived() const { return received_; }
  std::uint64_t DataBytes() const { return data_; }
  int CompressStarts() const { return compressStarts_; }

 private:
  // Where the filter stands in the peer's stream.
  enum class In : std::uint8_t {
    Data,      // data, or a command's end
    Iac,       // after an IAC
    Option,    // after IAC WILL, WONT, DO or DONT: the option's byte
    SbOption,  // after IAC SB: the option's byte, dropped
    Sb,        // inside a subnegotiation, dropped
    SbIac,     // an IAC inside it
  };
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Filter(char byte);
  void AfterIac(char byte);
  void Data(std::string_view bytes);
  void Pass(bool discard = false);

  // The caller's keys pass through passed_ and kept_: both are wiped after
  // each use, and hold this much from the start, so that no block of
  // theirs is given back to the heap with keys in it.
  static constexpr std::size_t ReserveBytes = 1024;

  Sink toPeer_;
  Sink toDoor_;
  telnet_t* telnet_ = nullptr;
  bool afterCr_ = false;
  In in_ = In::Data;
  bool discarding_ = false;
  std::string passed_;  // what a Receive hands libtelnet
  std::string kept_;    // what a data event hands the door
  std::uint64_t received_ = 0;
  std::uint64_t data_ = 0;
  int compressStarts_ = 0;
};

}  // namespace line
