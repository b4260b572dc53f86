#include "door/drop_file.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "text/file_reader.h"
#include "text/text.h"
#include "text/wipe.h"

namespace door {

namespace {

enum class Value { CommType, Handle, ComPort, Minutes, Node, Name, Alias, FirstName, LastName };

// One row of a format's table. The text in what appears in error messages, next to the line
// number.
struct Field {
  std::size_t line;  // 1-based
  const char* what;
  Value value;
  bool lineOnly = false;  // read only when the file gives the line
  bool optional = false;  // the file may end before it
};

constexpr Field Door32Fields[] = {
    {1, "comm type", Value::CommType, true}, {2, "line handle", Value::Handle, true},
    {6, "real name", Value::Name},           {7, "handle", Value::Alias},
    {9, "minutes left", Value::Minutes},     {11, "node", Value::Node},
};

// Line 14, the user's BBS password, is in no table: it is never kept.
constexpr Field DoorSysFields[] = {
    {1, "comm port", Value::ComPort, true},
    {4, "node", Value::Node},
    {10, "user name", Value::Name},
    {19, "minutes left", Value::Minutes},
    {36, "handle", Value::Alias, false, true},  // the 52-line form only
};

// The node has no row here because it comes from the digit in the file's name.
constexpr Field DorInfoFields[] = {
    {4, "comm port", Value::ComPort, true},
    {7, "first name", Value::FirstName},
    {8, "last name", Value::LastName},
    {12, "minutes left", Value::Minutes},
};

struct Format {
  DropFile::Format format;
  // Views one of the constant tables above, so a Format can be copied freely and its span stays
  // valid.
  std::span<const Field> fields;
};

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool SameLetters(std::string_view a, const char* b) {
  return text::SameIgnoringAsciiCase(a, b);
}

// The node a DORINFOx.DEF's x stands for: 1-9 themselves, then 0 for node
// 10 and a letter, in either case, for 11 on (a 11, b 12, ... z 36), as
// hosts name the file past node 9; 0 for no such character.
int DorInfoNode(char x) {
  if (x >= '1' && x <= '9') return x - '0';
  if (x == '0') return 10;
  if (x >= 'a' && x <= 'z') return 11 + (x - 'a');
  if (x >= 'A' && x <= 'Z') return 11 + (x - 'A');
  return 0;
}

// The format the name says; the DORINFO node from its x.
std::optional<Format> FormatOfName(std::string_view path, int& node) {
  const std::string_view name = BaseName(path);
  if (SameLetters(name, "DOOR32.SYS")) return Format{DropFile::Format::Door32, Door32Fields};
  if (SameLetters(name, "DOOR.SYS")) return Format{DropFile::Format::DoorSys, DoorSysFields};
  if (name.size() == 12 && SameLetters(name.substr(0, 7), "DORINFO") && DorInfoNode(name[7]) &&
      SameLetters(name.substr(8), ".DEF")) {
    node = DorInfoNode(name[7]);
    return Format{DropFile::Format::DorInfo, DorInfoFields};
  }
  return std::nullopt;
}

const char* FormatName(DropFile::Format format) {
  switch (format) {
    case DropFile::Format::Door32: return "DOOR32.SYS";
    case DropFile::Format::DoorSys: return "DOOR.SYS";
    case DropFile::Format::DorInfo: return "DORINFOn.DEF";
  }
  return "drop file";
}

bool Wanted(std::span<const Field> fields, std::size_t line, bool lineFromFile) {
  // A line needed only for the connection is not even kept when the command line has named one.
  for (const Field& f : fields)
    if (f.line == line && (lineFromFile || !f.lineOnly)) return true;
  return false;
}

// The lines of the file the door reads, and how many lines it has. Every
// other line is passed over byte by byte as it is read, so that what it
// held (a password) is in no buffer of the door's but the reader's, which
// wipes its own. The kept lines are wiped too when done with.
struct Lines {
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, std::string>> kept;

  // Declaring the deleted copy constructor removes the implicit default one, so it is asked for
  // here. Without copies or moves, the views Line gives out stay tied to this one object.
  Lines() = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() {
    for (auto& [line, text] : kept) text::WipeBytes(text.data(), text.size());
  }
  // The view is valid as long as this object lives and kept is not changed. A line that was not
  // kept gives an empty view, the same as a blank one.
  std::string_view Line(std::size_t n) const {
    for (const auto& [line, text] : kept)
      if (line == n) return text;
    return {};
  }
};

// False with the message in error when the file cannot be read whole.
bool ReadLines(const std::string& path, const Format& format, bool lineFromFile, Lines& lines,
               std::string& error) {
  text::FileReader file(path, DropFileMaxBytes);
  lines.kept.reserve(format.fields.size());  // no kept line is moved
  std::size_t line = 1;
  bool partLine = false;  // bytes of a line with no line end yet
  std::string* keep = nullptr;
  auto startLine = [&] {
    keep = nullptr;
    // keep points into the vector, which is sound only because of the reserve above: a line is
    // added at most once and only if a table row names it, so the vector never grows past its
    // reserved size.
    if (Wanted(format.fields, line, lineFromFile)) keep = &lines.kept.emplace_back(line, "").second;
  };
  startLine();
  // The step is in the loop header so that the continue after a line end also moves past that
  // byte.
  for (std::uint8_t byte; file.Peek(byte); file.Skip()) {
    if (byte == '\n') {
      // Drops the CR of a CR LF pair, one at most; a CR elsewhere in the line stays part of its
      // text.
      if (keep && !keep->empty() && keep->back() == '\r') keep->pop_back();
      lines.count = line++;
      partLine = false;
      // After the file's last line end this may keep an empty line that does not exist. The count
      // leaves it out, so callers must go by count and not by what is kept.
      startLine();
      continue;
    }
    partLine = true;
    if (keep) keep->push_back(static_cast<char>(byte));
  }
  if (keep && !keep->empty() && keep->back() == '\r') keep->pop_back();
  // A last line without a line end counts too: "a\nb" and "a\nb\n" both have 2 lines, and an empty
  // file has 0.
  if (partLine) lines.count = line;
  // The loop ends in the same way at the end of the file and at a fault, so the two are told apart
  // only here.
  switch (file.Fault()) {
    case text::FileFault::None: return true;
    case text::FileFault::NotRegular: error = "Drop file " + path + " is not a regular file"; break;
    case text::FileFault::PastBound:
      error = "Drop file " + path + " is too large for a " + FormatName(format.format);
      break;
    default: error = "Drop file " + path + ": " + std::strerror(file.FaultErrno()); break;
  }
  return false;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Some character is not a blank, so the search from the end finds one too. The result is a view
  // into the text passed in.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal number with blanks around it, 0 to max.
std::optional<int> Number(std::string_view text, int max) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value never passes max * 10 + 9 and cannot overflow, however
    // long the text. With max 2, "12" gives 1, then 12, and is refused; "007" is accepted as 7
    // where max allows it.
    if (value > max) return std::nullopt;
  }
  return static_cast<int>(value);
}

// "COM2:", "COM2", "com2" or "2"; 0 is local. nullopt for no such form.
std::optional<int> ComPort(std::string_view text) {
  text = Trimmed(text);
  if (text::SameIgnoringAsciiCase(text.substr(0, 3), "COM")) text.remove_prefix(3);
  if (!text.empty() && text.back() == ':') text.remove_suffix(1);
  return Number(text, INT_MAX);
}

struct Names {
  std::string_view name, alias, first, last;
};

// Sets the field's value; false with the fault in words when it is unfit.
bool TakeValue(const Field& f, std::string_view text, DropFile& drop, Names& names,
               std::string& fault) {
  switch (f.value) {
    case Value::CommType: {
      const std::optional<int> type = Number(text, 2);
      if (!type) fault = "is not 0, 1 or 2";
      if (type) drop.commType = *type;
      return type.has_value();
    }
    case Value::ComPort: {
      const std::optional<int> port = ComPort(text);
      if (!port || *port > 4) {
        fault = "is not COM0 to COM4 (the device of another port is given with --device)";
        return false;
      }
      drop.comPort = *port;
      drop.commType = *port == 0 ? DropFile::Local : DropFile::Serial;
      return true;
    }
    case Value::Handle:
      // A host that hands the door no descriptor (its caller on the door's
      // standard input and output) writes -1: no line to open.
      if (Trimmed(text) == "-1") {
        fault =
            "is -1: the file gives no line; name it on the command line (--stdio for the caller "
            "on the door's standard input and output)";
        return false;
      }
      [[fallthrough]];
    case Value::Minutes:
    case Value::Node: {
      const std::optional<int> value = Number(text, INT_MAX);
      if (!value) {
        fault = "is not a number";
        return false;
      }
      int& to = f.value == Value::Handle    ? drop.handle
                : f.value == Value::Minutes ? drop.minutesLeft
                                            : drop.node;
      to = *value;
      return true;
    }
    case Value::Name: names.name = Trimmed(text); return true;
    case Value::Alias: names.alias = Trimmed(text); return true;
    case Value::FirstName: names.first = Trimmed(text); return true;
    case Value::LastName: names.last = Trimmed(text); return true;
  }
  return false;
}

std::string UserOf(const Names& names) {
  std::string user(!names.alias.empty() ? names.alias : names.name);
  if (user.empty()) {
    user = names.first;
    // The space goes in only between two names, so a last name alone does not begin with a blank.
    if (!names.last.empty()) user += (user.empty() ? "" : " ") + std::string(names.last);
  }
  if (user.size() > DropFileUserMax) user.resize(DropFileUserMax);
  // Trimmed again because the cut can fall just after a space: if the 40th character is a blank,
  // the user has 39 or fewer.
  return std::string(Trimmed(user));
}

}  // namespace

std::string DropFileFormatName(const DropFile& drop) {
  if (drop.format == DropFile::Format::DorInfo) {
    const int n = drop.node;
    const char x = n >= 1 && n <= 9 ? static_cast<char>('0' + n)
                   : n == 10        ? '0'
                                    : static_cast<char>('A' + (n - 11));
    return std::string("DORINFO") + x + ".DEF";
  }
  return FormatName(drop.format);
}

std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error,
                                     bool lineFromFile) {
  DropFile drop;
  const std::optional<Format> format = FormatOfName(path, drop.node);
  if (!format) {
    error = "Drop file " + path +
            ": the name is none of DOOR32.SYS, DOOR.SYS and DORINFOn.DEF (n 0-9 or a letter), "
            "which tell the format";
    return std::nullopt;
  }
  drop.format = format->format;
  Lines lines;
  if (!ReadLines(path, *format, lineFromFile, lines, error)) return std::nullopt;
  std::size_t needed = 0;
  for (const Field& f : format->fields)
    if (!f.optional && f.line > needed) needed = f.line;
  if (lines.count < needed) {
    error = "Drop file " + path + " has " + std::to_string(lines.count) +
            (lines.count == 1 ? " line" : " lines") + "; the door reads " +
            FormatName(drop.format) + " up to line " + std::to_string(needed);
    return std::nullopt;
  }
  Names names;
  for (const Field& f : format->fields) {
    if ((f.lineOnly && !lineFromFile) || f.line > lines.count) continue;
    std::string fault;
    if (!TakeValue(f, lines.Line(f.line), drop, names, fault)) {
      error =
          "Drop file " + path + ": line " + std::to_string(f.line) + " (" + f.what + ") " + fault;
      return std::nullopt;
    }
  }
  drop.user = UserOf(names);
  return drop;
}

}  // namespace door
