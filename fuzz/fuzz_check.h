// What the fuzz targets share: a broken invariant is reported on stderr and
// aborts, which libFuzzer counts as a crash and keeps the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", invariant);
  std::abort();
}

}  // namespace fuzz
