#include "linux/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace door {

namespace {

// A decimal number that is the whole text.
bool WholeNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool StreamIsJournal(const char* journalStream, int fd) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream, std::strlen(journalStream));
  const std::size_t colon = text.find(':');
  std::uint64_t device = 0, inode = 0;
  if (colon == std::string_view::npos || !WholeNumber(text.substr(0, colon), device) ||
      !WholeNumber(text.substr(colon + 1), inode))
    return false;
  struct stat info {};
  return fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device &&
         static_cast<std::uint64_t>(info.st_ino) == inode;
}

}  // namespace door
