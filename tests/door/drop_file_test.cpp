// Drop files: the format told by the name, the values each format gives,
// the line read only when the command line names none, every way a file
// can be unfit with the message the error screen shows, and the user's BBS
// password in DOOR.SYS, which nothing read from the file holds.
#include "door/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sim/sim_pc.h"

namespace {

using door::DropFile;
using Format = DropFile::Format;

constexpr const char* kSecret = "Pa55-w0rd!";

std::string Text(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const std::string& line : lines) s += line + eol;
  return s;
}

std::vector<std::string> Door32() {
  return {"2", "7", "38400", "Mystic 1.12", "1", "Jane Doe", "jane", "20", "42", "1", "3"};
}

// The 52-line form: COM2, node 3, the name on 10, the password on 14,
// 42 minutes on 19, the handle on 36.
std::vector<std::string> DoorSys(std::size_t lines = 52) {
  std::vector<std::string> v(52, "0");
  v[0] = "COM2:";
  v[3] = "3";
  v[9] = "JANE DOE";
  v[10] = "Springfield";
  v[13] = kSecret;
  v[18] = "42";
  v[35] = "Jazz";
  v.resize(lines);
  return v;
}

std::vector<std::string> DorInfo() {
  return {"WARDEX BBS", "SYS", "OP", "COM1", "2400 BAUD,N,8,1", "0", "JANE", "DOE", "Springfield",
          "1",          "20",  "42", "-1"};
}

std::vector<std::string> First(std::vector<std::string> lines, std::size_t count) {
  lines.resize(count);
  return lines;
}

std::vector<std::string> With(std::vector<std::string> lines, std::size_t line,
                              const std::string& value) {
  lines[line - 1] = value;
  return lines;
}

struct Read {
  Format format;
  int commType, handle, comPort, minutes, node;
  std::string user;
};

void ExpectRead(const std::string& name, const std::string& content, const Read& want,
                bool lineFromFile = true) {
  sim::ScratchDir dir;
  dir.Write(name, content);
  std::string error;
  const auto drop = door::ReadDropFile(name, error, lineFromFile);
  ASSERT_TRUE(drop) << error;
  EXPECT_EQ(drop->format, want.format);
  EXPECT_EQ(drop->commType, want.commType);
  EXPECT_EQ(drop->handle, want.handle);
  EXPECT_EQ(drop->comPort, want.comPort);
  EXPECT_EQ(drop->minutesLeft, want.minutes);
  EXPECT_EQ(drop->node, want.node);
  EXPECT_EQ(drop->user, want.user);
}

TEST(DropFileTest, EachFormatByItsNameInAnyCase) {
  struct Case {
    std::string name;
    std::string content;
    Read want;
  };
  const std::string longName(50, 'x');
  const Case cases[] = {
      {"DOOR32.SYS", Text(Door32()), {Format::Door32, 2, 7, 0, 42, 3, "jane"}},
      {"door32.sys", Text(Door32(), "\n"), {Format::Door32, 2, 7, 0, 42, 3, "jane"}},
      // No handle: the real name.
      {"Door32.Sys", Text(With(Door32(), 7, " ")), {Format::Door32, 2, 7, 0, 42, 3, "Jane Doe"}},
      {"DOOR.SYS", Text(DoorSys()), {Format::DoorSys, 1, -1, 2, 42, 3, "Jazz"}},
      {"door.sys", Text(DoorSys(), "\n"), {Format::DoorSys, 1, -1, 2, 42, 3, "Jazz"}},
      // The 31-line form has no handle; nor has a 52-line one with it blank.
      {"DOOR.SYS", Text(DoorSys(31)), {Format::DoorSys, 1, -1, 2, 42, 3, "JANE DOE"}},
      {"DOOR.SYS", Text(With(DoorSys(), 36, "")), {Format::DoorSys, 1, -1, 2, 42, 3, "JANE DOE"}},
      {"DOOR.SYS", Text(With(DoorSys(), 1, "COM0:")), {Format::DoorSys, 0, -1, 0, 42, 3, "Jazz"}},
      {"DOOR.SYS", Text(With(DoorSys(), 1, " com4 ")), {Format::DoorSys, 1, -1, 4, 42, 3, "Jazz"}},
      {"DOOR.SYS",
       Text(With(DoorSys(), 36, longName)),
       {Format::DoorSys, 1, -1, 2, 42, 3, std::string(40, 'x')}},
      {"DORINFO1.DEF", Text(DorInfo()), {Format::DorInfo, 1, -1, 1, 42, 1, "JANE DOE"}},
      {"dorinfo9.def", Text(DorInfo(), "\n"), {Format::DorInfo, 1, -1, 1, 42, 9, "JANE DOE"}},
      {"DORINFO2.DEF",
       Text(With(DorInfo(), 4, "0")),
       {Format::DorInfo, 0, -1, 0, 42, 2, "JANE DOE"}},
      {"DORINFO2.DEF", Text(With(DorInfo(), 8, "")), {Format::DorInfo, 1, -1, 1, 42, 2, "JANE"}},
      // Past node 9: 0 is node 10, then a letter in either case from 11 on
      // (ENiGMA½'s DORINFO0.DEF, DORINFOa.DEF, DORINFOb.DEF ...).
      {"DORINFO0.DEF", Text(DorInfo()), {Format::DorInfo, 1, -1, 1, 42, 10, "JANE DOE"}},
      {"DORINFOa.DEF", Text(DorInfo()), {Format::DorInfo, 1, -1, 1, 42, 11, "JANE DOE"}},
      {"dorinfob.def", Text(DorInfo()), {Format::DorInfo, 1, -1, 1, 42, 12, "JANE DOE"}},
      {"DORINFOZ.DEF", Text(DorInfo()), {Format::DorInfo, 1, -1, 1, 42, 36, "JANE DOE"}},
      // The last line without its line end still counts.
      {"DORINFO3.DEF",
       Text(DorInfo()).substr(0, Text(DorInfo()).size() - 2),
       {Format::DorInfo, 1, -1, 1, 42, 3, "JANE DOE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.want.user);
    ExpectRead(c.name, c.content, c.want);
  }
}

// With --device, --stdio or --fd the line is the command line's: the
// file's comm lines are not read, so values a host writes there that are
// no line (MBSE's fixed ones, a COM port beyond COM4) do not matter.
TEST(DropFileTest, TheFilesLineIsNotReadWhenTheCommandLineNamesOne) {
  ExpectRead("DOOR.SYS", Text(With(DoorSys(), 1, "COM9:")),
             {Format::DoorSys, DropFile::Local, -1, 0, 42, 3, "Jazz"}, false);
  ExpectRead("DOOR32.SYS", Text(With(With(Door32(), 1, "x"), 2, "")),
             {Format::Door32, DropFile::Local, -1, 0, 42, 3, "jane"}, false);
  // ENiGMA½'s: telnet, and -1 for the descriptor it does not hand over.
  ExpectRead("door32.sys", Text(With(Door32(), 2, "-1")),
             {Format::Door32, DropFile::Local, -1, 0, 42, 3, "jane"}, false);
}

TEST(DropFileTest, AnUnfitFileIsNamedWithTheLineAndWhatIsWrong) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"DROP.TXT", Text(Door32()),
       "Drop file DROP.TXT: the name is none of DOOR32.SYS, DOOR.SYS and DORINFOn.DEF (n 0-9 or "
       "a letter), which tell the format"},
      {"DORINFO10.DEF", Text(DorInfo()), ""},
      {"DORINFO_.DEF", Text(DorInfo()), ""},
      {"DORINFO\xe9.DEF", Text(DorInfo()), ""},
      {"DOOR32.SYS", Text(With(Door32(), 1, "3")),
       "Drop file DOOR32.SYS: line 1 (comm type) is not 0, 1 or 2"},
      {"DOOR32.SYS", Text(With(Door32(), 2, "socket")),
       "Drop file DOOR32.SYS: line 2 (line handle) is not a number"},
      // -1 is a host's "no descriptor" (ENiGMA½'s telnet file, Synchronet's
      // for a standard-I/O door): the line must come from the command line.
      {"DOOR32.SYS", Text(With(Door32(), 2, "-1")),
       "Drop file DOOR32.SYS: line 2 (line handle) is -1: the file gives no line; name it on "
       "the command line (--stdio for the caller on the door's standard input and output)"},
      {"door32.sys", Text(With(With(Door32(), 1, "0"), 2, " -1 ")),
       "Drop file door32.sys: line 2 (line handle) is -1: the file gives no line; name it on "
       "the command line (--stdio for the caller on the door's standard input and output)"},
      {"DOOR32.SYS", Text(With(Door32(), 2, "-2")),
       "Drop file DOOR32.SYS: line 2 (line handle) is not a number"},
      {"DOOR32.SYS", Text(With(Door32(), 2, "+3")),
       "Drop file DOOR32.SYS: line 2 (line handle) is not a number"},
      {"DOOR32.SYS", Text(With(Door32(), 9, "-5")),
       "Drop file DOOR32.SYS: line 9 (minutes left) is not a number"},
      {"DOOR32.SYS", Text(With(Door32(), 11, "99999999999")),
       "Drop file DOOR32.SYS: line 11 (node) is not a number"},
      {"DOOR32.SYS", Text({"2", "7", "38400"}),
       "Drop file DOOR32.SYS has 3 lines; the door reads DOOR32.SYS up to line 11"},
      {"DOOR.SYS", Text(DoorSys(18)),
       "Drop file DOOR.SYS has 18 lines; the door reads DOOR.SYS up to line 19"},
      {"DOOR.SYS", Text(With(DoorSys(), 1, "COM5:")),
       "Drop file DOOR.SYS: line 1 (comm port) is not COM0 to COM4 (the device of another port "
       "is given with --device)"},
      {"DOOR.SYS", Text(With(DoorSys(), 1, "/dev/ttyS1")),
       "Drop file DOOR.SYS: line 1 (comm port) is not COM0 to COM4 (the device of another port "
       "is given with --device)"},
      {"DOOR.SYS", Text(With(DoorSys(), 4, "two")),
       "Drop file DOOR.SYS: line 4 (node) is not a number"},
      {"DOOR.SYS", Text(With(DoorSys(), 19, "")),
       "Drop file DOOR.SYS: line 19 (minutes left) is not a number"},
      {"DORINFO1.DEF", Text(With(DorInfo(), 12, "-1")),
       "Drop file DORINFO1.DEF: line 12 (minutes left) is not a number"},
      {"DORINFO1.DEF", Text(First(DorInfo(), 11)),
       "Drop file DORINFO1.DEF has 11 lines; the door reads DORINFOn.DEF up to line 12"},
      {"DOOR.SYS", std::string(door::DropFileMaxBytes + 1, '1'),
       "Drop file DOOR.SYS is too large for a DOOR.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ScratchDir dir;
    dir.Write(c.name, c.content);
    std::string error;
    EXPECT_FALSE(door::ReadDropFile(c.name, error));
    const std::string want =
        c.error.empty() ? "Drop file " + c.name +
                              ": the name is none of DOOR32.SYS, DOOR.SYS and DORINFOn.DEF (n "
                              "0-9 or a letter), which tell the format"
                        : c.error;
    EXPECT_EQ(error, want);
  }
  sim::ScratchDir dir;
  std::string error;
  EXPECT_FALSE(door::ReadDropFile("DOOR.SYS", error));
  EXPECT_EQ(error, "Drop file DOOR.SYS: No such file or directory");
  ASSERT_EQ(mkfifo((dir.Path() / "DOOR32.SYS").c_str(), 0600), 0);
  EXPECT_FALSE(door::ReadDropFile("DOOR32.SYS", error)) << "a FIFO without a writer never blocks";
  EXPECT_EQ(error, "Drop file DOOR32.SYS is not a regular file");
}

// Line 14 holds the user's BBS password: whatever the file, nothing read
// from it or said of it holds a byte of that line.
TEST(DropFileTest, TheBbsPasswordIsInNothingReadOrSaid) {
  const std::vector<std::string> files[] = {
      DoorSys(),
      DoorSys(31),
      With(DoorSys(), 19, "x"),
      With(DoorSys(), 1, "COM7:"),
      First(DoorSys(), 14),
  };
  for (const auto& lines : files) {
    for (const char* eol : {"\r\n", "\n"}) {
      sim::ScratchDir dir;
      dir.Write("DOOR.SYS", Text(lines, eol));
      std::string error;
      const auto drop = door::ReadDropFile("DOOR.SYS", error);
      const std::string said = error + (drop ? drop->user : "");
      for (std::size_t i = 0; i + 4 <= std::string(kSecret).size(); ++i)
        EXPECT_EQ(said.find(std::string(kSecret).substr(i, 4)), std::string::npos) << said;
    }
  }
}

}  // namespace
