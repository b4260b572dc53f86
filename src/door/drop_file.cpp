#include "door/door32.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/file_reader.h"

namespace door {

namespace {

constexpr std::size_t LineCount = 11;

struct Field {
  std::size_t line;  // 1-based
  const char* what;
  int DropFile::*value;
  int max;
};

const Field Fields[] = {
    {1, "comm type", &DropFile::commType, 2},
    {2, "line handle", &DropFile::handle, INT_MAX},
    {9, "minutes left", &DropFile::minutesLeft, INT_MAX},
    {11, "node", &DropFile::node, INT_MAX},
};

std::optional<std::string> ReadSmallFile(const std::string& path, std::string& error) {
  text::FileReader file(path, DropFileMaxBytes);
  std::string bytes;
  for (std::uint8_t byte; file.Peek(byte); file.Skip()) bytes += static_cast<char>(byte);
  switch (file.Fault()) {
    case text::FileFault::None: return bytes;
    case text::FileFault::NotRegular: error = "Drop file " + path + " is not a regular file"; break;
    case text::FileFault::PastBound:
      error = "Drop file " + path + " is too large for a DOOR32.SYS";
      break;
    default: error = "Drop file " + path + ": " + std::strerror(file.FaultErrno()); break;
  }
  return std::nullopt;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A decimal number with blanks around it, 0 to max.
std::optional<int> Number(const std::string& text, int max) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(" \t");
  long long value = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error) {
  const std::optional<std::string> bytes = ReadSmallFile(path, error);
  if (!bytes) return std::nullopt;
  const std::vector<std::string> lines = Lines(*bytes);
  if (lines.size() < LineCount) {
    error = "Drop file " + path + " has " + std::to_string(lines.size()) +
            " lines; a DOOR32.SYS has 11";
    return std::nullopt;
  }
  DropFile drop;
  for (const Field& f : Fields) {
    const std::optional<int> value = Number(lines[f.line - 1], f.max);
    if (!value) {
      error = "Drop file " + path + ": line " + std::to_string(f.line) + " (" + f.what +
              ") is not " + (f.max == 2 ? "0, 1 or 2" : "a number");
      return std::nullopt;
    }
    drop.*f.value = *value;
  }
  return drop;
}

}  // namespace door
