// The detail behind the error screen's fixed texts for WARDEX.CFG: which
// line, and what is wrong with it, for stderr and the log. The screen
// itself keeps its fixed texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/file_reader.h"

namespace door {

// What the reader of WARDEX.CFG knew when it found the file invalid.
struct ConfigStop {
  int values = 0;     // values read in full, 0-18
  int line = 1;       // the file's line the reading stood on, 1-based
  int valueLine = 1;  // the line the last value's text began on
  bool sawCarriageReturn = false;
  bool sawLineFeed = false;
  bool ctrlZ = false;  // the file ended at a Ctrl-Z
  text::FileFault fault = text::FileFault::None;
  int faultErrno = 0;
  text::FileKind kind = text::FileKind::Regular;
  std::uint64_t bound = 0;
  std::string badNumber;  // the number's text, for a Content fault
};

// No text of the file is quoted: a bad number is named by its line and its
// fault alone, for stderr, the log and the screen alike.
std::string InvalidConfigDetail(const ConfigStop& stop);

// A name in the path's folder that differs from its own only in letter
// case; empty when there is none.
std::string CaseVariantOf(std::string_view path);

// Why the file named on a path line (line 0: WARDEX.CFG itself) is not
// there, as the lookup found it; a path line's text is not repeated.
std::string MissingFileDetail(std::string_view path, int line);
// The same for the log, without the name the file gave: "the screen on
// line 2 of WARDEX.CFG is missing"; empty for WARDEX.CFG itself, whose
// report holds no text of it.
std::string MissingFileLogDetail(int line);

}  // namespace door
