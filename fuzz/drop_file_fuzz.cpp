// The drop-file reader on any bytes under each of the three names, the
// file's line read or not: it ends either with a message or with values in
// their ranges and a user of at most 40 characters; and what it ends with
// does not depend on line 14 (DOOR.SYS's password line, which no format
// reads): the same file with that line's bytes changed reads the same.
//
// The first byte chooses the name (bits 0-1) and whether the command line
// names the line (bit 2); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "door/drop_file.h"
#include "fuzz_check.h"
#include "sim/sim_pc.h"

namespace {

using fuzz::Require;

sim::ScratchDir* scratch = nullptr;

// Where line 14's text is in the bytes, as the reader splits them (LF ends
// a line, a CR before it belongs to the end): its start and length, or
// npos when the file has no line 14.
std::pair<std::size_t, std::size_t> LineFourteen(std::string_view bytes) {
  std::size_t start = 0;
  for (int line = 1; line < 14; ++line) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) return {std::string_view::npos, 0};
    start = end + 1;
  }
  std::size_t end = bytes.find('\n', start);
  if (end == std::string_view::npos) end = bytes.size();
  if (end > start && bytes[end - 1] == '\r') --end;
  return {start, end - start};
}

struct Result {
  std::optional<door::DropFile> drop;
  std::string error;
};

Result Read(const std::string& name, std::string_view bytes, bool lineFromFile) {
  scratch->Write(name, bytes);
  Result r;
  r.drop = door::ReadDropFile(name, r.error, lineFromFile);
  return r;
}

bool Same(const Result& a, const Result& b) {
  if (a.error != b.error || a.drop.has_value() != b.drop.has_value()) return false;
  if (!a.drop) return true;
  const door::DropFile &x = *a.drop, &y = *b.drop;
  return x.format == y.format && x.commType == y.commType && x.handle == y.handle &&
         x.comPort == y.comPort && x.minutesLeft == y.minutesLeft && x.node == y.node &&
         x.user == y.user;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static sim::ScratchDir dir;
  scratch = &dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const names[] = {"DOOR32.SYS", "door.sys", "DORINFO4.DEF", "DOOR.SYS"};
  const std::string name = names[data[0] & 3];
  const bool lineFromFile = (data[0] & 4) == 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const Result read = Read(name, bytes, lineFromFile);
  Require(read.drop.has_value() != !read.error.empty(), "a drop file is read and also refused");
  if (read.drop) {
    const door::DropFile& d = *read.drop;
    Require(d.user.size() <= door::DropFileUserMax, "the user is longer than 40");
    Require(d.minutesLeft >= 0 && d.node >= 0, "a negative number is taken");
    Require(d.comPort >= 0 && d.comPort <= 4, "a COM port beyond COM4 is taken");
    Require(d.commType >= 0 && d.commType <= 2, "a comm type beyond 2 is taken");
    Require(lineFromFile || (d.commType == door::DropFile::Local && d.comPort == 0),
            "the file's line is read when the command line names one");
  }
  const auto [at, length] = LineFourteen(bytes);
  if (at != std::string_view::npos && length > 0) {
    std::string masked(bytes);
    for (std::size_t i = at; i < at + length; ++i) masked[i] = masked[i] == 'x' ? 'y' : 'x';
    Require(Same(read, Read(name, masked, lineFromFile)), "line 14 changes what is read");
  }
  return 0;
}
