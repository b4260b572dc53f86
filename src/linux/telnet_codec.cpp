#include "linux/telnet_codec.h"

#include <libtelnet.h>

#include <new>
#include <utility>

namespace line {

namespace {

constexpr char Cr = 13, Lf = 10, Nul = 0;
constexpr auto Iac = static_cast<char>(TELNET_IAC);
constexpr unsigned char TeloptCompress = 85;  // MCCP version 1

// What the door agrees to when the client asks: it echoes and suppresses
// go-ahead itself and lets the client suppress go-ahead; binary either way
// keeps CP437 art 8-bit. Compression is refused by name; everything else
// is refused as well.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TeloptCompress, TELNET_WONT, TELNET_DONT},
    {TELNET_TELOPT_COMPRESS2, TELNET_WONT, TELNET_DONT},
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
  received_ += fromPeer.size();
  passed_.clear();
  for (char c : fromPeer) Filter(c);
  if (!passed_.empty()) telnet_recv(telnet_, passed_.data(), passed_.size());
}

// Passes on what libtelnet is to see. An IAC is held until the byte after
// it says whether it begins a subnegotiation.
void TelnetCodec::Filter(char byte) {
  switch (in_) {
    case In::Data:
      if (byte == Iac)
        in_ = In::Iac;
      else
        passed_ += byte;
      return;
    case In::Iac: AfterIac(byte); return;
    case In::Option:
      passed_ += byte;
      in_ = In::Data;
      return;
    case In::SbOption: in_ = In::Sb; return;
    case In::Sb:
      if (byte == Iac) in_ = In::SbIac;
      return;
    case In::SbIac:
      if (byte == static_cast<char>(TELNET_SE))
        in_ = In::Data;
      else if (byte == Iac)
        in_ = In::Sb;  // a doubled 0xFF inside it
      else
        AfterIac(byte);  // a command cuts it short, as libtelnet would take it
      return;
  }
}

void TelnetCodec::AfterIac(char byte) {
  const auto command = static_cast<unsigned char>(byte);
  if (command == TELNET_SB) {
    in_ = In::SbOption;
    return;
  }
  passed_ += Iac;
  passed_ += byte;
  const bool negotiation = command == TELNET_WILL || command == TELNET_WONT ||
                           command == TELNET_DO || command == TELNET_DONT;
  in_ = negotiation ? In::Option : In::Data;
}

void TelnetCodec::Send(std::string_view data) {
  telnet_send(telnet_, data.data(), data.size());
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* codec = static_cast<TelnetCodec*>(self);
  switch (event->type) {
    case TELNET_EV_DATA: codec->Data({event->data.buffer, event->data.size}); break;
    case TELNET_EV_SEND: codec->toPeer_({event->data.buffer, event->data.size}); break;
    case TELNET_EV_COMPRESS: ++codec->compressStarts_; break;
    default: break;  // negotiation is answered by the table; warnings and errors drop the sequence
  }
}

void TelnetCodec::Data(std::string_view bytes) {
  kept_.clear();
  for (char c : bytes) {
    const bool lineEndTail = afterCr_ && (c == Lf || c == Nul);
    afterCr_ = c == Cr;
    if (!lineEndTail) kept_ += c;
  }
  data_ += kept_.size();
  if (!kept_.empty()) toDoor_(kept_);
}

}  // namespace line
