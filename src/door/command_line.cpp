#include <string_view>
#include <vector>

#include "door/error_screen.h"
#include "door/startup.h"
#include "line/fossil.h"
#include "text/text.h"

namespace door {

namespace {

constexpr std::string_view ParameterCountText = "Invalid number of commandline parameters!";
constexpr std::string_view PortRangeText = "Only comports 1 - 4 are supported!";

// Words are separated by blanks and control characters (bytes 0-32).
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32) ++i;
    const std::size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 32) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

[[noreturn]] void CommandLineError(std::string_view message) {
  PendingErrorText = message;
  ShowErrorScreen();
}

}  // namespace

void ReadCommandLine() {
  const std::vector<std::string_view> words = SplitWords(CommandLine);
  if (words.size() != 1) CommandLineError(ParameterCountText);
  const std::int32_t port = text::TextToInt(words[0]);
  if (port < 1 || port > 4) CommandLineError(PortRangeText);
  line::CommPort = static_cast<std::uint8_t>(port - 1);
  // Decided once: a carrier lost later is noticed by the key input.
  line::LocalMode = !line::CarrierDetect(line::CommPort);
}

}  // namespace door
