#include "linux/telnet_codec.h"

#include <libtelnet.h>

#include <new>
#include <string>
#include <utility>

namespace line {

namespace {

constexpr char Cr = 13, Lf = 10, Nul = 0;

// What the door agrees to when the client asks: it echoes and suppresses
// go-ahead itself and lets the client suppress go-ahead; binary either way
// keeps CP437 art 8-bit. Everything else is refused.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(Sink toPeer, Sink toDoor)
    : toPeer_(std::move(toPeer)), toDoor_(std::move(toDoor)) {
  telnet_ = telnet_init(Options, &TelnetCodec::OnEvent, 0, this);
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetCodec::~TelnetCodec() {
  telnet_free(telnet_);
}

void TelnetCodec::Offer() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
}

void TelnetCodec::Receive(std::string_view fromPeer) {
  telnet_recv(telnet_, fromPeer.data(), fromPeer.size());
}

void TelnetCodec::Send(std::string_view data) {
  telnet_send(telnet_, data.data(), data.size());
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* codec = static_cast<TelnetCodec*>(self);
  switch (event->type) {
    case TELNET_EV_DATA: codec->Data({event->data.buffer, event->data.size}); break;
    case TELNET_EV_SEND: codec->toPeer_({event->data.buffer, event->data.size}); break;
    default: break;  // negotiation is answered by the table; warnings and errors drop the sequence
  }
}

void TelnetCodec::Data(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  for (char c : bytes) {
    const bool lineEndTail = afterCr_ && (c == Lf || c == Nul);
    afterCr_ = c == Cr;
    if (!lineEndTail) kept += c;
  }
  if (!kept.empty()) toDoor_(kept);
}

}  // namespace line
