// DOOR32.SYS: the four values the door reads, and every way a file can be
// unfit, each with the message the error screen shows.
#include "door/door32.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sim/sim_pc.h"

namespace {

std::string DropText(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const std::string& line : lines) s += line + eol;
  return s;
}

std::vector<std::string> Good() {
  return {"2", "7", "38400", "Mystic 1.12", "1", "Jane Doe", "jane", "20", "42", "1", "3"};
}

std::vector<std::string> With(std::size_t line, const std::string& value) {
  std::vector<std::string> lines = Good();
  lines[line - 1] = value;
  return lines;
}

TEST(DropFileTest, ReadsTypeHandleMinutesAndNode) {
  sim::ScratchDir dir;
  for (const char* eol : {"\r\n", "\n"}) {
    dir.Write("DOOR32.SYS", DropText(Good(), eol));
    std::string error;
    const auto drop = door::ReadDropFile("DOOR32.SYS", error);
    ASSERT_TRUE(drop) << error;
    EXPECT_EQ(drop->commType, door::DropFile::Telnet);
    EXPECT_EQ(drop->handle, 7);
    EXPECT_EQ(drop->minutesLeft, 42);
    EXPECT_EQ(drop->node, 3);
  }
  dir.Write("D", DropText(With(9, " 0 ")));  // blanks around a number
  std::string error;
  EXPECT_EQ(door::ReadDropFile("D", error)->minutesLeft, 0);
}

TEST(DropFileTest, AnUnfitFileIsNamedWithWhatIsWrong) {
  sim::ScratchDir dir;
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {DropText(With(1, "3")), "Drop file D: line 1 (comm type) is not 0, 1 or 2"},
      {DropText(With(2, "socket")), "Drop file D: line 2 (line handle) is not a number"},
      {DropText(With(9, "-5")), "Drop file D: line 9 (minutes left) is not a number"},
      {DropText(With(9, "")), "Drop file D: line 9 (minutes left) is not a number"},
      {DropText(With(11, "99999999999")), "Drop file D: line 11 (node) is not a number"},
      {DropText({"2", "7", "38400"}), "Drop file D has 3 lines; a DOOR32.SYS has 11"},
      {std::string(door::DropFileMaxBytes + 1, '1'), "Drop file D is too large for a DOOR32.SYS"},
  };
  for (const Case& c : cases) {
    dir.Write("D", c.content);
    std::string error;
    EXPECT_FALSE(door::ReadDropFile("D", error));
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  EXPECT_FALSE(door::ReadDropFile("missing", error));
  EXPECT_EQ(error, "Drop file missing: No such file or directory");
  ASSERT_EQ(mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(door::ReadDropFile("fifo", error)) << "a FIFO without a writer never blocks";
  EXPECT_EQ(error, "Drop file fifo is not a regular file");
}

}  // namespace
