// Wiping memory that held a secret (the password, a typed try): the bytes
// are overwritten with zeros through a volatile pointer, stores the
// compiler may not leave out, even when nothing reads them afterwards.
#pragma once

#include <cstddef>

namespace text {

inline void WipeBytes(void* bytes, std::size_t count) {
  volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
  while (count-- > 0) *at++ = 0;
}

}  // namespace text
