#include "linux/telnet_codec.h"

#include <libtelnet.h>

#include <cstring>
#include <new>
#include <utility>

#include "text/wipe.h"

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
  // Room for what one Receive passes on, taken now: a buffer that grew
  // later would leave its first block, which held keys, unwiped.
  passed_.reserve(ReserveBytes);
  kept_.reserve(ReserveBytes);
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
  // A slice at a time: what the filter passes on is no longer than what it
  // takes, so the buffers never outgrow their room.
  while (!fromPeer.empty()) {
    const std::string_view slice = fromPeer.substr(0, ReserveBytes);
    fromPeer.remove_prefix(slice.size());
    for (char c : slice) Filter(c);
    Pass();
  }
}

// The data is skipped a run at a time up to the next IAC: only the
// commands go through the filter and libtelnet.
void TelnetCodec::Discard(std::string_view fromPeer) {
  received_ += fromPeer.size();
  const char* at = fromPeer.data();
  const char* const end = at + fromPeer.size();
  while (at < end) {
    if (in_ == In::Data) {
      at = static_cast<const char*>(std::memchr(at, Iac, static_cast<std::size_t>(end - at)));
      if (at == nullptr) break;
    }
    Filter(*at++);
    if (passed_.size() + 2 > ReserveBytes) Pass(true);
  }
  afterCr_ = false;
  Pass(true);
}

// Hands libtelnet what the filter passed; the buffer, which held the
// caller's keys, is wiped after.
void TelnetCodec::Pass(bool discard) {
  discarding_ = discard;
  if (!passed_.empty()) telnet_recv(telnet_, passed_.data(), passed_.size());
  discarding_ = false;
  text::WipeBytes(passed_.data(), passed_.size());
  passed_.clear();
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
  if (discarding_) return;
  for (char c : bytes) {
    const bool lineEndTail = afterCr_ && (c == Lf || c == Nul);
    afterCr_ = c == Cr;
    if (!lineEndTail) kept_ += c;
  }
  data_ += kept_.size();
  if (!kept_.empty()) toDoor_(kept_);
  text::WipeBytes(kept_.data(), kept_.size());
  kept_.clear();
}

}  // namespace line
