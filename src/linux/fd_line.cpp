#include "linux/fd_line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "linux/waits.h"
#include "run/exit.h"
#include "text/wipe.h"
#include "timing/ticks.h"

namespace line {

namespace {

// How often a wait for room looks at the carrier again: a modem's carrier
// drop does not wake a poll for room in the output buffer.
constexpr std::int64_t CarrierRecheckUs = 100000;
constexpr std::int64_t DtrPulseUs = 1000000;
constexpr int ReadsAtOnce = 64;  // a purge reads no more than this many chunks

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

FdLine::FdLine(int inFd, int outFd, const Settings& settings)
    : in_(inFd), out_(outFd), port_(settings.port), stallLimitUs_(settings.stallLimitUs) {
  if (settings.telnet) {
    telnet_ = std::make_unique<TelnetCodec>([this](std::string_view b) { Append(b); },
                                            [this](std::string_view b) {
                                              if (!discardInput_) Keep(b);
                                            });
    offerPending_ = settings.negotiate;
  }
  pauseHook_ = timing::AddPauseHook([this] { FlushForPause(); });
  sendBuf_.reserve(BufferBytes * 2);
  ahead_.reserve(BacklogBytes);
  movedAt_ = timing::MonotonicMicros();
}

void FdLine::Moved() {
  movedAt_ = timing::MonotonicMicros();
}

void FdLine::FlushForPause() {
  if (restored_ || draining_) return;
  if (gone_ || stalled_ || Buffered() == 0) {
    Watch(false);
    return;
  }
  if (heldOff_) {
    const std::size_t before = Buffered();
    WriteNow();
    heldOff_ = Buffered() == before;
  }
  if (!heldOff_ && Buffered() > 0) heldOff_ = !Drain(PauseLimitUs);
  Watch(!gone_ && Buffered() > 0);
}

void FdLine::Watch(bool on) {
  timing::SetPauseWatch(on ? out_ : -1, timing::Watcher::Line);
}

FdLine::~FdLine() {
  timing::RemovePauseHook(pauseHook_);
  if (!restored_) Watch(false);
  StopHangUpWatch();
}

void FdLine::StopHangUpWatch() {
  if (!hangUpWatched_) return;
  hangUpWatched_ = false;
  timing::SetHangUpWatch(-1);
}

void FdLine::Restore() {
  if (restored_) return;
  if (!gone_ && !stalled_) WriteNow();
  timing::RemovePauseHook(pauseHook_);
  Watch(false);
  StopHangUpWatch();
  KindRestore();
  restored_ = true;
  ClearSendBuffer();
  ClearAhead();
}

void FdLine::MarkGone() {
  gone_ = true;
  ClearSendBuffer();
  refused_ = false;
  StopHangUpWatch();
}

void FdLine::StartTelnet() {
  if (!offerPending_) return;
  offerPending_ = false;
  telnet_->Offer();
}

void FdLine::ClearSendBuffer() {
  sendBuf_.clear();
  sendStart_ = 0;
}

void FdLine::Append(std::string_view bytes) {
  if (sendStart_ > 0 && sendStart_ == sendBuf_.size()) ClearSendBuffer();
  sendBuf_.append(bytes);
}

void FdLine::WriteNow() {
  while (Buffered() > 0 && !gone_) {
    const ssize_t n = WriteSome(sendBuf_.data() + sendStart_, Buffered());
    if (n > 0) {
      sendStart_ += static_cast<std::size_t>(n);
      Moved();
      continue;
    }
    if (n < 0 && WouldBlock()) break;
    MarkGone();  // hung up, reset or broken: nothing more goes out
  }
  refused_ = Buffered() > 0;
  if (!refused_) ClearSendBuffer();
}

// Waits for room while bytes move and the carrier holds; true once the
// buffer is empty (or has nowhere to go), false once the line has taken
// nothing for noProgressLimitUs, counted from its latest progress, which
// may lie before this drain. The end of the caller's minutes ends the call.
bool FdLine::Drain(std::int64_t noProgressLimitUs) {
  // The waits below pause the program: the pause hook must not drain again.
  struct Draining {
    bool& flag;
    explicit Draining(bool& f) : flag(f) { flag = true; }
    ~Draining() { flag = false; }
  } draining(draining_);
  WriteNow();
  while (Buffered() > 0 && !gone_) {
    if (!KindCarrier()) {
      MarkGone();
      break;
    }
    const std::uint64_t timeLeft = timing::CallTimeLeftUs();
    if (timeLeft == 0) DropAndEnd(run::ExitTimeLimit, static_cast<int>(run::EndCause::TimeLimit));
    const auto toDeadline =
        static_cast<std::int64_t>(std::min<std::uint64_t>(timeLeft, CarrierRecheckUs));
    const std::int64_t idle = static_cast<std::int64_t>(timing::MonotonicMicros() - movedAt_);
    if (idle >= noProgressLimitUs) return false;
    pollfd fd{out_, POLLOUT, 0};
    timing::PollOrBreak(&fd, 1, std::min({CarrierRecheckUs, noProgressLimitUs - idle, toDeadline}));
    WriteNow();
  }
  return true;
}

// A line with bytes to send that has taken none for the stall limit.
void FdLine::CheckStall() {
  if (Buffered() + kernelQueued_ == 0) {
    Moved();  // nothing waits to go: nothing is held up
    return;
  }
  if (static_cast<std::int64_t>(timing::MonotonicMicros() - movedAt_) >= stallLimitUs_) Stall();
}

// The caller has taken nothing for the stall limit: the call ends as a
// silent caller's does. Modem commands could not get through; the line is
// dropped by what needs no bytes.
void FdLine::Stall() {
  DropAndEnd(run::ExitInactivity, static_cast<int>(run::EndCause::Inactivity));
}

void FdLine::DropAndEnd(int code, int cause) {
  stalled_ = true;
  ClearSendBuffer();
  KindPurgeOutput();
  if (!KindDisconnect()) {
    KindDtr(false);
    timing::PollOrBreak(nullptr, 0, DtrPulseUs);
    KindDtr(true);
  }
  run::EndProgram(code, static_cast<run::EndCause>(cause));
}

// What the backlog has room for is kept; the rest is dropped.
void FdLine::Keep(std::string_view data) {
  const std::size_t room = BacklogBytes - std::min(BacklogBytes, ahead_.size());
  const std::size_t kept = std::min(room, data.size());
  ahead_.append(data.substr(0, kept));
  if (kept < data.size()) {
    dropped_ += data.size() - kept;
    overflowed_ = true;
  }
}

bool FdLine::InputHeld() {
  if (inputHeldUntil_ == 0) return false;
  if (timing::MonotonicMicros() < inputHeldUntil_) return true;
  inputHeldUntil_ = 0;
  return false;
}

std::uint64_t FdLine::InputHeldUntilUs() const {
  return restored_ || inputHeldUntil_ <= timing::MonotonicMicros() ? 0 : inputHeldUntil_;
}

void FdLine::ClearAhead() {
  text::WipeBytes(ahead_.data(), ahead_.size());
  ahead_.clear();
  aheadStart_ = 0;
}

bool FdLine::FillAhead() {
  if (aheadStart_ < ahead_.size()) return true;
  ClearAhead();
  if (gone_) return false;
  if (telnet_) StartTelnet();
  if (InputHeld()) return false;
  // A wait that has just looked at the line and found nothing answers.
  if (timing::QuietAtLastWait(in_)) return false;
  char buffer[ReadChunk];
  // What the buffer held may be a try: wiped however the reads end.
  struct Wiped {
    char* bytes;
    ~Wiped() { text::WipeBytes(bytes, ReadChunk); }
  } wiped{buffer};
  timing::InputTaken(in_);
  // More than one read only while the reads bring telnet commands alone.
  for (int i = 0; i < ReadsAtOnce; ++i) {
    const ssize_t n = ReadSome(buffer, sizeof buffer);
    if (n <= 0) return false;  // nothing waiting, the end of the stream, or a hung-up line
    overflowed_ = false;
    if (!telnet_)
      Keep({buffer, static_cast<std::size_t>(n)});
    else
      telnet_->Receive({buffer, static_cast<std::size_t>(n)});
    // No one types a chunk at once: a flood, left unread for the hold once
    // what waits behind it is dropped.
    if (static_cast<std::size_t>(n) == sizeof buffer || overflowed_) {
      inputHeldUntil_ = timing::MonotonicMicros() + FloodHoldUs;
      DropFlood();
    }
    if (!ahead_.empty()) return true;
    if (InputHeld()) return false;
  }
  return false;
}

// Reads and drops what waits past the backlog, at most FloodDropBytes: the
// end of the stream behind the flood is then reached within a few holds,
// not after the kernels' buffers have drained a chunk at a time.
void FdLine::DropFlood() {
  char buffer[FloodReadBytes];
  std::size_t used = 0;
  discardInput_ = true;
  for (std::size_t taken = 0; taken < FloodDropBytes && !gone_;) {
    const ssize_t n = ReadSome(buffer, sizeof buffer);
    if (n <= 0) break;
    const auto size = static_cast<std::size_t>(n);
    used = std::max(used, size);
    taken += size;
    dropped_ += size;
    if (telnet_) telnet_->Discard({buffer, size});
  }
  discardInput_ = false;
  text::WipeBytes(buffer, used);
}

bool FdLine::Present() {
  return !restored_;
}

bool FdLine::Carrier(std::uint8_t port) {
  if (!Mine(port) || gone_) return false;
  if (hangUpWatched_) {
    if (timing::HangUpSeen()) {
      MarkGone();
      return false;
    }
    // A long run with no wait (a screen file sent flat out) looks itself,
    // as a modem's carrier is read.
    if (timing::MonotonicMicros() - timing::LastWaitEndUs() < CarrierReadUs) return true;
    return TestCarrier();
  }
  if (KindCarrierPollable()) {
    // Looked at once; from here on the waits watch for the hang-up.
    if (!TestCarrier()) return false;
    hangUpWatched_ = true;
    timing::SetHangUpWatch(in_, KindHangUpEvents());
    return true;
  }
  const std::uint64_t now = timing::MonotonicMicros();
  if (carrierRead_ && now - carrierReadAt_ < CarrierReadUs) return true;
  carrierRead_ = false;
  if (!TestCarrier()) return false;
  carrierRead_ = true;
  carrierReadAt_ = now;
  return true;
}

// Flushes and reads the carrier; a lost one is gone for good.
bool FdLine::TestCarrier() {
  WriteNow();
  if (gone_) return false;
  if (!KindCarrier()) {
    MarkGone();
    return false;
  }
  return true;
}

bool FdLine::InputReady(std::uint8_t port) {
  return Mine(port) && FillAhead();
}

std::uint8_t FdLine::Receive(std::uint8_t port) {
  if (!Mine(port)) return 0;
  // The door receives only after InputReady; should it not, wait for a
  // byte while the carrier holds, at most the stall limit.
  const std::uint64_t end = timing::MonotonicMicros() + static_cast<std::uint64_t>(stallLimitUs_);
  while (!FillAhead()) {
    const std::uint64_t now = timing::MonotonicMicros();
    if (gone_ || now >= end || !KindCarrier()) return 0;
    // A line left unread after a flood is not watched for input meanwhile.
    const std::uint64_t held = InputHeldUntilUs();
    pollfd fd{in_, POLLIN, 0};
    timing::PollOrBreak(held ? nullptr : &fd, held ? 0 : 1,
                        std::min<std::int64_t>(CarrierRecheckUs, static_cast<std::int64_t>(
                                                                     (held ? held : end) - now)));
  }
  // Each byte is wiped as it is taken: the bytes are a try at the password.
  const auto byte = static_cast<std::uint8_t>(ahead_[aheadStart_]);
  ahead_[aheadStart_++] = 0;
  return byte;
}

void FdLine::Transmit(std::uint8_t port, std::string_view bytes) {
  if (!Mine(port) || gone_ || stalled_) return;
  if (telnet_) StartTelnet();
  while (!bytes.empty() && !gone_ && !stalled_) {
    // As much as the buffer has room for; a longer run that finds it empty
    // is taken whole, so that it goes to the kernel in one write.
    const std::size_t room = Buffered() == 0 ? std::max(bytes.size(), BufferBytes)
                                             : BufferBytes - std::min(BufferBytes - 1, Buffered());
    const std::string_view part = bytes.substr(0, room);
    bytes.remove_prefix(part.size());
    if (telnet_)
      telnet_->Send(part);
    else
      Append(part);
    if (Buffered() >= BufferBytes && !Drain(stallLimitUs_)) Stall();
  }
}

// On a kind with no output queue of its own (a pty), the bytes the buffer
// holds are busy only once the line has refused them: until then they go
// out, in order and before anything sent later, at the next pause, and a
// drain would have nothing to wait for. Elsewhere the buffer is handed to
// the kernel first and the kernel's queue counted with what it left.
bool FdLine::OutputBusy(std::uint8_t port) {
  if (!Mine(port) || gone_) return false;
  if (!KindQueuesOutput()) {
    if (refused_) WriteNow();
    if (!stalled_) CheckStall();
    return refused_;
  }
  return PendingOutput(port) > 0;
}

void FdLine::Flush(std::uint8_t port) {
  if (Mine(port) && !gone_) WriteNow();
}

// A look at the kernel's queue is also a look at its progress.
std::size_t FdLine::PendingOutput(std::uint8_t port) {
  if (!Mine(port) || gone_) return 0;
  WriteNow();
  if (KindQueuesOutput()) {
    const std::size_t queued = KernelQueued();
    if (queued < kernelQueued_) Moved();
    kernelQueued_ = queued;
  }
  if (!stalled_) CheckStall();
  return Buffered() + kernelQueued_;
}

void FdLine::SetDtr(std::uint8_t port, bool raise) {
  if (!Mine(port)) return;
  if (!gone_) WriteNow();
  KindDtr(raise);
}

void FdLine::PurgeOutput(std::uint8_t port) {
  if (!Mine(port)) return;
  ClearSendBuffer();
  refused_ = false;
  KindPurgeOutput();
}

void FdLine::PurgeInput(std::uint8_t port) {
  if (!Mine(port)) return;
  ClearAhead();
  if (!telnet_) {
    timing::InputTaken(in_);
    KindPurgeInput();
    return;
  }
  // Through the telnet parser, so that a command cut by the purge does not
  // turn into data later; the client's answers are still answered.
  discardInput_ = true;
  timing::InputTaken(in_);
  DiscardWaiting();
  discardInput_ = false;
}

void FdLine::DiscardWaiting() {
  char buffer[ReadChunk];
  std::size_t used = 0;
  for (int i = 0; i < ReadsAtOnce; ++i) {
    const ssize_t n = ReadSome(buffer, sizeof buffer);
    if (n <= 0) break;
    used = std::max(used, static_cast<std::size_t>(n));
    if (telnet_) telnet_->Discard({buffer, static_cast<std::size_t>(n)});
  }
  text::WipeBytes(buffer, used);
}

std::uint32_t FdLine::BitsPerSecond(std::uint8_t port) {
  return Mine(port) ? KindBitsPerSecond() : DefaultBitsPerSecond;
}

bool FdLine::CarrierPollable(std::uint8_t port) const {
  return port == port_ && !restored_ && KindCarrierPollable();
}

bool FdLine::Disconnect(std::uint8_t port) {
  if (!Mine(port)) return false;
  if (!gone_) WriteNow();
  if (!KindDisconnect()) return false;
  MarkGone();
  return true;
}

}  // namespace line
