// Comparing a try with a secret (the password, a hash) in constant time: a
// check takes as long whatever the bytes are and wherever they differ, so
// its time tells a caller nothing about how near a try came.
#pragma once

#include <algorithm>
#include <cstddef>

#include "text/short_text.h"

namespace text {

// True when a (aLength bytes) and b (bLength bytes) are the same. The first
// `span` bytes behind both a and b are read, whatever the lengths, and the
// bytes past a length count as zeros: both must have span bytes of memory
// behind them (the whole array of a ShortText, say). A text longer than the
// span is the same as no other.
bool SameSecret(const char* a, std::size_t aLength, const char* b, std::size_t bLength,
                std::size_t span);

// Two short texts: the bytes both arrays hold are read, whatever their
// lengths.
template <std::size_t A, std::size_t B>
bool SameSecret(const ShortText<A>& a, const ShortText<B>& b) {
  return SameSecret(a.data(), a.size(), b.data(), b.size(), std::min(A, B));
}

}  // namespace text
