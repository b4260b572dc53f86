// What every Linux line shares, whatever its kind (a tty or pty, a stream
// socket): one descriptor for one COM port, the bytes read ahead of
// Receive, a transmit buffer, telnet when the line speaks it.
//
// Contract:
//   - Transmit appends its bytes to a buffer of BufferBytes, handed to the
//     kernel each time it fills; a longer run that finds the buffer empty
//     is taken whole (a screen file's block), to go in one write. The
//     buffer goes to the kernel at the next pause (every wait and delay),
//     and before a carrier read, a queue query, a DTR change or a purge
//     (which empties it).
//   - A pause waits while bytes move; a line that has taken nothing for
//     PauseLimitUs is held off (pauses only hand over what it takes at once,
//     the waits watch it for room).
//   - Progress is a byte the kernel takes or its queue shrinking, and its
//     time is kept for the whole call: a line that has bytes to send and
//     has taken none for the stall limit (300 s) ends the call as
//     inactivity, however many drains and texts the time was spread over:
//     dropped without modem commands, ExitInactivity. A wait for the line
//     that reaches the end of the caller's minutes (timing::CallDeadline-
//     Micros) ends the call the same way as a used-up budget: ExitTimeLimit.
//   - Carrier: on a pty or socket the first test looks and the waits then
//     watch the descriptor for the hang-up (a test more than CarrierReadUs
//     after the last wait looks again); a modem's DCD is read at most every
//     CarrierReadUs. A line whose carrier has gone takes and holds nothing.
//   - Input is read a chunk at a time into a backlog of BacklogBytes; what
//     does not fit is dropped (a person types a few keys a second, a pasted
//     password is ten). A read that fills its chunk or the backlog is a
//     flood: what waits behind it is read and dropped (FloodDropBytes at
//     most), then the line is left unread for FloodHoldUs, and the waits
//     do not watch it for input meanwhile, so the door reads a flood once a
//     hold instead of spinning on its bytes, and still comes to the end of
//     the stream behind it (a FIN queued after megabytes) within a second.
//   - Calls for another port than the line's answer as for no line.
//
// Why: a run of codes and text goes out in one write, the carrier costs no
// system call between pauses, and no caller can hold the door by not reading.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "line/caller_address.h"
#include "line/serial_driver.h"
#include "linux/telnet_codec.h"

namespace line {

class FdLine : public SerialDriver {
 public:
  static constexpr std::size_t BufferBytes = 4096;
  static constexpr std::int64_t StallLimitUs = 300'000'000;
  static constexpr std::int64_t PauseLimitUs = 1'000'000;
  static constexpr std::uint64_t CarrierReadUs = 100'000;
  static constexpr std::size_t ReadChunk = 512;
  static constexpr std::size_t BacklogBytes = 64;
  static constexpr std::uint64_t FloodHoldUs = 50'000;
  // Dropped past the backlog at a flood's read, at most, a read this large
  // at a time: 20 MiB a second, so that what the kernels hold of a flood
  // (a few MiB on TCP) is gone within a second and the end of the stream
  // behind it seen.
  static constexpr std::size_t FloodDropBytes = 1 << 20;
  static constexpr std::size_t FloodReadBytes = 64 << 10;

  struct Settings {
    std::uint8_t port = 0;
    bool telnet = false;     // IAC filtered on input, 0xFF doubled on output
    bool negotiate = false;  // the door offers WILL ECHO and WILL SGA first
    bool modem = true;       // a tty's hang-up is DTR and AT commands (else none)
    std::int64_t stallLimitUs = StallLimitUs;
  };

  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  bool Present() override;
  bool Carrier(std::uint8_t port) override;
  bool InputReady(std::uint8_t port) override;
  std::uint8_t Receive(std::uint8_t port) override;
  using SerialDriver::Transmit;
  void Transmit(std::uint8_t port, std::string_view bytes) override;
  bool OutputBusy(std::uint8_t port) override;
  void SetDtr(std::uint8_t port, bool raise) override;
  void PurgeOutput(std::uint8_t port) override;
  void PurgeInput(std::uint8_t port) override;
  void Flush(std::uint8_t port) override;
  std::size_t PendingOutput(std::uint8_t port) override;
  std::uint32_t BitsPerSecond(std::uint8_t port) override;
  bool CarrierPollable(std::uint8_t port) const override;
  bool Disconnect(std::uint8_t port) override;
  bool JoinsLineEnds(std::uint8_t port) const override { return port == port_ && telnet_; }

  // The descriptor the idle wait watches for input; -1 once restored.
  int Fd() const { return restored_ ? -1 : in_; }
  // While a flood's input is left unread: until when (MonotonicMicros);
  // 0 when the line is read as usual.
  std::uint64_t InputHeldUntilUs() const;
  // Received data bytes dropped past the backlog, for the whole call.
  std::uint64_t DroppedInput() const { return dropped_; }
  // What the line is, in words: "tty /dev/ttyS1", "tcp socket".
  virtual std::string Kind() const = 0;
  // A socket's peer address; empty for other lines.
  virtual std::string Peer() const { return {}; }
  // A TCP socket's two ends; unknown for other lines.
  virtual CallerAddress Address() const { return {}; }
  // Sends what the buffer holds as far as the kernel takes it at once, puts
  // back what the door changed on the descriptor and lets it go. Every call
  // after this sees no line.
  void Restore();

 protected:
  FdLine(int inFd, int outFd, const Settings& settings);

  // The kind's own parts. Reads and writes never block: -1 with EAGAIN
  // when nothing can move now.
  virtual ssize_t ReadSome(char* buffer, std::size_t size) = 0;
  virtual ssize_t WriteSome(const char* bytes, std::size_t size) = 0;
  virtual bool KindCarrier() = 0;
  virtual std::size_t KernelQueued() = 0;
  // False when the kind keeps no output queue of its own that the door
  // could wait for (a pty: what it takes is in the reader's hands at once),
  // so that KernelQueued need not be asked.
  virtual bool KindQueuesOutput() const { return true; }
  // The extra poll events that mean a hang-up (POLLHUP and POLLERR always do).
  virtual short KindHangUpEvents() const { return 0; }
  virtual void KindPurgeOutput() = 0;
  virtual void KindPurgeInput() = 0;
  // Reads and drops what is waiting, a bounded number of reads (through the
  // telnet parser when the line speaks telnet).
  void DiscardWaiting();
  virtual void KindDtr(bool raise) = 0;
  virtual std::uint32_t KindBitsPerSecond() = 0;
  virtual bool KindCarrierPollable() const = 0;
  virtual bool KindDisconnect() = 0;  // true: dropped without a modem
  virtual void KindRestore() = 0;

  // The far end is gone for good (a reset, a closed socket, a hung-up tty).
  void MarkGone();

  const int in_;
  const int out_;

 private:
  bool Mine(std::uint8_t port) const { return port == port_ && !restored_; }
  void StartTelnet();
  void ClearSendBuffer();
  void Append(std::string_view bytes);
  void WriteNow();
  bool TestCarrier();
  void StopHangUpWatch();
  void FlushForPause();
  void Watch(bool on);
  bool Drain(std::int64_t noProgressLimitUs);
  void Moved();
  void CheckStall();
  [[noreturn]] void Stall();
  [[noreturn]] void DropAndEnd(int code, int cause);
  bool FillAhead();
  void ClearAhead();
  void DropFlood();
  void Keep(std::string_view data);
  bool InputHeld();
  std::size_t Buffered() const { return sendBuf_.size() - sendStart_; }

  const std::uint8_t port_;
  const std::int64_t stallLimitUs_;
  std::unique_ptr<TelnetCodec> telnet_;
  bool offerPending_ = false;
  bool discardInput_ = false;
  std::string sendBuf_;  // bytes for the line, sent from sendStart_ on
  std::size_t sendStart_ = 0;
  std::string ahead_;  // bytes received, taken from aheadStart_ on; wiped as taken
  std::size_t aheadStart_ = 0;
  bool overflowed_ = false;  // the latest read brought more than the backlog holds
  std::uint64_t dropped_ = 0;
  std::uint64_t inputHeldUntil_ = 0;
  bool gone_ = false;
  bool stalled_ = false;
  bool draining_ = false;
  bool heldOff_ = false;          // took nothing for a pause's limit: pauses do not wait
  bool refused_ = false;          // the last write left bytes the kernel would not take
  bool hangUpWatched_ = false;    // the waits watch the descriptor for the hang-up
  std::uint64_t movedAt_ = 0;     // the latest progress of the output
  std::size_t kernelQueued_ = 0;  // the kernel's queue at the latest look
  bool carrierRead_ = false;      // a modem's carrier read at carrierReadAt_
  std::uint64_t carrierReadAt_ = 0;
  bool restored_ = false;
  int pauseHook_ = 0;
};

}  // namespace line
