#include "line/line_choice.h"

#include <utility>

namespace line {

namespace {
LineOpener opener;
}

void InstallLineOpener(LineOpener newOpener) {
  opener = std::move(newOpener);
}

OpenedLine OpenLine(std::uint8_t port, const LineChoice& choice) {
  if (!opener) {
    OpenedLine inPlace;
    inPlace.open = true;
    return inPlace;
  }
  return opener(port, choice);
}

}  // namespace line
