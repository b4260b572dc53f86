// How the local emulator read a block of a screen, kept for a second reader
// that reads screens the same way (a UTF-8 line's encoder follows the
// emulator's states byte for byte): where the runs of characters and the
// whole sequences stand, so that the block is not searched twice.
//
// The reading is the second reader's only when it began the block where
// the emulator began it (it may have read bytes the emulator did not: the
// door's own texts and codes), which the reading keeps: the state, and in
// a sequence as much of its parameters as tells a clear screen's J apart.
//
// A part is a run of characters read in the Normal state, or a whole
// sequence read from the Normal state: its ESC, '[', the parameters and the
// byte that ends it, after which the state is Normal again. Every byte
// between two parts (a control, a sequence the block cuts, a byte read in
// another state) went through the states one at a time, and so does every
// byte after the last part. A reading holds at most MostParts parts; a
// block that has more keeps its first ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace text {

class AnsiReading {
 public:
  // Enough for a block of 64 KiB of art (a run of characters and a
  // sequence every twelve bytes or so).
  static constexpr std::size_t MostParts = 16384;
  enum class Kind : std::uint8_t { Characters, Sequence };
  // Offsets in the block, the end past the part's last byte; the kind in
  // the top bit of the end, so that a part takes eight bytes.
  class Part {
   public:
    Part() = default;
    Part(Kind kind, std::size_t begin, std::size_t end)
        : begin_(static_cast<std::uint32_t>(begin)),
          end_(static_cast<std::uint32_t>(end) | (kind == Kind::Sequence ? SequenceBit : 0)) {}
    std::size_t Begin() const { return begin_; }
    std::size_t End() const { return end_ & ~SequenceBit; }
    Kind TheKind() const { return (end_ & SequenceBit) != 0 ? Kind::Sequence : Kind::Characters; }

   private:
    static constexpr std::uint32_t SequenceBit = 0x80000000u;
    std::uint32_t begin_;
    std::uint32_t end_;
  };

  // Where a reader stands: its state (0 Normal, 1 after an ESC, 2 in a
  // sequence) and, in a sequence, how many parameter bytes it has read (up
  // to 2) and whether they are "2".
  struct Start {
    std::uint8_t state = 0;
    std::uint8_t params = 0;
    bool two = false;
    friend bool operator==(const Start&, const Start&) = default;
  };

  // Starts the reading of a block, begun where the emulator stood.
  void Begin(Start start) {
    count_ = 0;
    start_ = start;
  }
  Start StartedAt() const { return start_; }
  void Add(Kind kind, std::size_t begin, std::size_t end) {
    if (count_ == MostParts || end >= 0x80000000u) return;
    parts_[count_++] = Part(kind, begin, end);
  }
  std::span<const Part> Parts() const { return {parts_.data(), count_}; }

 private:
  std::array<Part, MostParts> parts_;
  std::size_t count_ = 0;
  Start start_;
};

}  // namespace text
