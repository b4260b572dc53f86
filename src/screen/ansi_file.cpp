#include "screen/ansi_file.h"

#include <fstream>
#include <iterator>
#include <string>

#include "line/fossil.h"
#include "screen/ansi.h"

// Stand-in display: the whole file, byte by byte; the real display lands
// with the emulator.
namespace screen {
void ShowAnsiFile(std::uint8_t port, std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (char c : bytes) {
    if (!line::LocalMode) line::WriteChar(port, static_cast<std::uint8_t>(c));
    AnsiFeed(static_cast<std::uint8_t>(c));
  }
}
}  // namespace screen
