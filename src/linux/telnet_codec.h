// Telnet on the caller's line, through libtelnet: what the peer sends is
// freed of IAC sequences (IAC IAC is one 0xFF) and of the byte after a CR
// when that is LF or NUL (NVT's two forms of a line end are one CR); what
// the door sends has its 0xFF doubled. Offer() opens the negotiation for a
// door that speaks first: WILL ECHO and WILL SUPPRESS-GO-AHEAD, so that the
// client echoes nothing itself and sends each key as it is typed. The
// client's answers and requests are handled by libtelnet's option table;
// its replies go out with the door's bytes.
#pragma once

#include <cstddef>
#include <functional>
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
  void Send(std::string_view data);

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(std::string_view bytes);

  Sink toPeer_;
  Sink toDoor_;
  telnet_t* telnet_ = nullptr;
  bool afterCr_ = false;
};

}  // namespace line
