// Wiping memory that held a secret (the password, a typed try): the bytes
// are overwritten with zeros in a way the compiler may not leave out, even
// when nothing reads them afterwards.
#pragma once

#include <string.h>

#include <cstddef>

namespace text {

inline void WipeBytes(void* bytes, std::size_t count) {
  explicit_bzero(bytes, count);
}

}  // namespace text
