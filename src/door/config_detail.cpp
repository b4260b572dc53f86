#include "door/config_detail.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "door/config.h"
#include "door/operator_notes.h"
#include "text/text.h"

namespace door {

namespace {

std::string LinePrefix(int line) {
  return "line " + std::to_string(line) + ": ";
}

// True when the text has the form of a whole number (sign and decimal
// digits, or "$" and hexadecimal digits), so only its size is wrong.
bool NumberShaped(std::string_view s) {
  // A bare "$", a bare sign and an empty text are not numbers, and a sign before "$" is not
  // accepted. So "99999999999" and "$FFFFFFFFF" are reported as out of range, but "12a" and "-$10"
  // as not a number.
  std::size_t i = 0;
  if (!s.empty() && s[0] == '$') {
    for (i = 1; i < s.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return s.size() > 1;
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Named by its line and its fault alone: the text that stands there may be
// another line's value (the password, when a line is missing above it).
std::string BadNumberDetail(const ConfigStop& stop) {
  const std::string range = "(" + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ")";
  return LinePrefix(stop.valueLine) +
         (NumberShaped(stop.badNumber) ? "a number out of range " + range : "not a number");
}

std::string EndDetail(const ConfigStop& stop) {
  const std::string count = std::to_string(stop.values) + " of the 18 values";
  // Ctrl-Z is tested first, so a file with LF line ends that also holds a Ctrl-Z is reported for
  // the Ctrl-Z.
  if (stop.ctrlZ) return LinePrefix(stop.line) + "a Ctrl-Z ends the file after " + count;
  if (!stop.sawCarriageReturn && stop.sawLineFeed)
    return "line 1 has no CR: the file has LF line ends";
  return LinePrefix(stop.line) + "the file ends there, after " + count;
}

std::string WhereLookedUp(std::string_view path) {
  if (!path.empty() && path[0] == '/') return "";
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return "";
  return " in " + ReportText(cwd.native());
}

}  // namespace

std::string InvalidConfigDetail(const ConfigStop& stop) {
  using text::FileFault;
  switch (stop.fault) {
    case FileFault::CannotOpen:
      return std::string(ConfigFileName) + " cannot be opened: " + std::strerror(stop.faultErrno);
    case FileFault::NotRegular:
      return std::string(ConfigFileName) + " is " + std::string(text::FileKindName(stop.kind)) +
             ", not a regular file";
    case FileFault::ReadFailed:
      return LinePrefix(stop.line) + "reading the file failed: " + std::strerror(stop.faultErrno);
    case FileFault::PastBound:
      return LinePrefix(stop.line) + "the file goes on past " + std::to_string(stop.bound / 1024) +
             " KiB before its 18th value";
    case FileFault::Content: return BadNumberDetail(stop);
    case FileFault::None: return EndDetail(stop);
  }
  return "";
}

std::string MissingFileLogDetail(int line) {
  if (line == 0) return "";
  return "the screen on line " + std::to_string(line) + " of " + std::string(ConfigFileName) +
         " is missing";
}

std::string CaseVariantOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string other = entry->path().filename().native();
    if (name != other && text::SameIgnoringAsciiCase(name, other)) return other;
  }
  return "";
}

std::string MissingFileDetail(std::string_view path, int line) {
  if (path.empty()) return LinePrefix(line) + "the path is empty";
  // A path line's text is not repeated: it may be another line's value.
  // WARDEX.CFG's own name, or a name from the command line, is the door's.
  const std::string what = line == 0 ? ReportText(path) : "line " + std::to_string(line);
  const text::FileKind kind = text::KindOfFile(path);
  const int error = errno;
  if (kind == text::FileKind::Directory) return what + ": a directory, not a file";
  if (kind != text::FileKind::Missing)
    return what + ": " + std::string(text::FileKindName(kind)) + ", not a regular file";
  if (error != ENOENT) return what + ": " + std::strerror(error);
  // The screen shows the name upper-cased; on Linux that is not the name
  // looked for, which is the one written. A near name is told of but not
  // named: it is the line's text in other letters.
  std::string detail = what + ": no such file" + WhereLookedUp(path) +
                       " (the name is looked up as written, letter case and all";
  if (!CaseVariantOf(path).empty()) detail += "; a name there differs from it only in letter case";
  return detail + ")";
}

}  // namespace door
