// ShortText: a byte string with a declared maximum of at most 255 bytes.
// Assigning or appending past the maximum keeps the first bytes and drops
// the rest. The bytes are code page 437 characters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/wipe.h"

namespace text {

template <std::size_t Max>
class ShortText {
  static_assert(Max >= 1 && Max <= 255, "a ShortText holds at most 255 bytes");

 public:
  static constexpr std::size_t Capacity = Max;

  constexpr ShortText() = default;
  constexpr ShortText(std::string_view s) { Assign(s); }  // NOLINT: implicit by design
  constexpr ShortText(const char* s) : ShortText(std::string_view(s)) {}  // NOLINT

  constexpr void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(std::min(s.size(), Max));
    std::copy_n(s.data(), length_, bytes_.data());
  }
  constexpr ShortText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  constexpr ShortText& operator=(const char* s) { return *this = std::string_view(s); }
  template <std::size_t M>
  constexpr ShortText& operator=(const ShortText<M>& other) requires(M != Max) {
    return *this = other.View();
  }
  constexpr void Append(std::string_view s) {
    const std::size_t n = std::min(s.size(), Max - length_);
    std::copy_n(s.data(), n, bytes_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  constexpr ShortText& operator+=(std::string_view s) {
    Append(s);
    return *this;
  }
  constexpr ShortText& operator+=(char c) {
    Append(c);
    return *this;
  }
  // Drops the last byte, which is zeroed (it may have been typed as part of
  // a password); nothing happens on an empty text.
  constexpr void DropLast() {
    if (length_ > 0) bytes_[--length_] = 0;
  }
  constexpr void Clear() { length_ = 0; }
  // Empties the text and zeroes every byte it could hold, in a way the
  // compiler may not leave out: for a text that held a secret.
  void Wipe() {
    WipeBytes(bytes_.data(), bytes_.size());
    length_ = 0;
  }

  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr char operator[](std::size_t i) const { return bytes_[i]; }
  constexpr char& operator[](std::size_t i) { return bytes_[i]; }
  constexpr char back() const { return bytes_[length_ - 1]; }
  constexpr char& back() { return bytes_[length_ - 1]; }
  constexpr const char* data() const { return bytes_.data(); }
  constexpr const char* begin() const { return bytes_.data(); }
  constexpr const char* end() const { return bytes_.data() + length_; }

  constexpr std::string_view View() const { return std::string_view(bytes_.data(), length_); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  std::string Str() const { return std::string(View()); }

  friend constexpr bool operator==(const ShortText& a, const ShortText& b) {
    return a.View() == b.View();
  }
  friend constexpr bool operator==(const ShortText& a, std::string_view b) { return a.View() == b; }
  // A string literal would otherwise fit both forms above equally well.
  friend constexpr bool operator==(const ShortText& a, const char* b) {
    return a.View() == std::string_view(b);
  }

 private:
  std::array<char, Max> bytes_{};
  std::uint8_t length_ = 0;
};

using Text255 = ShortText<255>;

}  // namespace text
