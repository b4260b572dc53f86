#include "text/same_secret.h"

namespace text {

namespace {

// All ones when i is below length, else zero, without a branch on either.
unsigned char InsideMask(std::size_t i, std::size_t length) {
  return static_cast<unsigned char>(0u - static_cast<unsigned>(i < length));
}

}  // namespace

bool SameSecret(const char* a, std::size_t aLength, const char* b, std::size_t bLength,
                std::size_t span) {
  // Bytes past the span are never looked at: a text longer than it is the
  // same as no other.
  unsigned difference = static_cast<unsigned>(aLength != bLength);
  if (aLength > span || bLength > span) difference |= 1u;
  for (std::size_t i = 0; i < span; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]) & InsideMask(i, aLength);
    const unsigned char y = static_cast<unsigned char>(b[i]) & InsideMask(i, bLength);
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

}  // namespace text
