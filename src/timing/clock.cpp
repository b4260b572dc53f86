#include "timing/clock.h"

#include <stdexcept>

namespace timing {

namespace {
Clock* current = nullptr;
}

void InstallClock(Clock* clock) {
  current = clock;
}

Clock& TheClock() {
  if (current == nullptr) throw std::logic_error("no clock installed");
  return *current;
}

}  // namespace timing
