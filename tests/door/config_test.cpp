// WARDEX.CFG: the reader's line, number and end-of-file rules, the order of
// the checks, and the messages a bad file brings to the error screen.
#include "door/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/error_screen.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

using door::DoorConfigRecord;
using Lines = std::vector<std::string>;

const std::string InvalidText = "iNV\x92LiD C0NFiGFiLE - WARDEX.CFG";

// A good file's 18 lines; the three screen files exist in every test's
// directory.
Lines GoodLines() {
  return {"Secret",
          "intro.ans",
          "Access denied",
          "fail.ans",
          "Welcome in",
          "ok.ans",
          "Wrong, again",
          "Type something",
          "Password:",
          "*",
          "3",
          "10",
          "14",
          "11",
          "30",
          "12",
          "30",
          "14"};
}

std::string Join(const Lines& lines, std::string_view eol = "\r\n", bool lastEol = true) {
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    if (i + 1 < lines.size() || lastEol) s += eol;
  }
  return s;
}

Lines FirstLines(std::size_t n) {
  Lines lines = GoodLines();
  lines.resize(n);
  return lines;
}

Lines With(std::size_t lineNumber, const std::string& value) {
  Lines lines = GoodLines();
  lines[lineNumber - 1] = value;
  return lines;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    for (const char* name : {"intro.ans", "fail.ans", "ok.ans"}) dir.Write(name, "ANSI");
  }

  // Loads the file; gives "" when it loaded, else the error screen's message.
  std::string Load(std::string_view content) {
    dir.Write("WARDEX.CFG", content);
    sim::Reset();
    try {
      door::LoadConfig();
    } catch (const run::ProgramEnd& end) {
      EXPECT_EQ(end.code, run::ExitError);
      return door::PendingErrorText.Str();
    }
    return "";
  }

  sim::ScratchDir dir;
};

TEST_F(ConfigTest, AGoodFileFillsEveryField) {
  ASSERT_EQ(Load(Join(GoodLines())), "");
  const DoorConfigRecord& c = door::DoorConfig;
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.IntroFile, "intro.ans");
  EXPECT_EQ(c.FailureMessage, "Access denied");
  EXPECT_EQ(c.FailureFile, "fail.ans");
  EXPECT_EQ(c.SuccessMessage, "Welcome in");
  EXPECT_EQ(c.SuccessFile, "ok.ans");
  EXPECT_EQ(c.WrongTryMessage, "Wrong, again");
  EXPECT_EQ(c.EmptyInputMessage, "Type something");
  EXPECT_EQ(c.PromptMessage, "Password:");
  EXPECT_EQ(c.EchoChar, '*');
  EXPECT_EQ(c.MaxTries, 3);
  EXPECT_EQ(c.TimeLimit, 10);
  EXPECT_EQ(c.InputColour, 14);
  EXPECT_EQ(c.MessageColour, 11);
  EXPECT_EQ(c.InputX, 30);
  EXPECT_EQ(c.InputY, 12);
  EXPECT_EQ(c.MessageX, 30);
  EXPECT_EQ(c.MessageY, 14);
}

TEST_F(ConfigTest, ReaderRules) {
  using Check = std::function<void(const DoorConfigRecord&)>;
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // "" when the file loads
    Check check;
  };
  Lines lines19 = GoodLines();
  lines19.insert(lines19.begin() + 10, "");  // an empty line where line 11's number belongs
  Lines echoEmpty = GoodLines();
  echoEmpty[9] = "";
  echoEmpty.insert(echoEmpty.begin() + 10, "swallowed with the character's line end");
  const std::string path79(79, 'p');
  dir.Write(path79, "ANSI");

  const Case cases[] = {
      // Where the file may end.
      {"18 lines, the last one ended", Join(GoodLines()), "", nullptr},
      {"18th line without a line end", Join(GoodLines(), "\r\n", false), "", nullptr},
      {"more lines after the 18th", Join(GoodLines()) + "junk\r\n$$$\r\n", "", nullptr},
      {"Ctrl-Z after the 18th", Join(GoodLines()) + "\x1A" + "junk", "", nullptr},
      {"Ctrl-Z right behind the 18th value", Join(With(18, "14\x1A")), "",
       [](auto& c) { EXPECT_EQ(c.MessageY, 14); }},
      {"17 lines", Join(FirstLines(17)), InvalidText, nullptr},
      {"Ctrl-Z inside line 9", Join(With(9, "Pass\x1Aword")), InvalidText, nullptr},
      {"an empty file", "", InvalidText, nullptr},
      {"18th line of blanks only: no number before the end", Join(With(18, "   "), "\r\n", false),
       "", [](auto& c) { EXPECT_EQ(c.MessageY, 0); }},

      // Line ends.
      {"line feeds alone: one long line", Join(GoodLines(), "\n"), InvalidText, nullptr},
      {"carriage returns alone end lines", Join(GoodLines(), "\r"), "",
       [](auto& c) { EXPECT_EQ(c.MessageY, 14); }},
      {"a line feed inside a line is a character", Join(With(3, "Access\ndenied")), "",
       [](auto& c) { EXPECT_EQ(c.FailureMessage, "Access\ndenied"); }},
      {"only one line feed after a carriage return belongs to the line end",
       Join(With(7, "\nWrong, again")), "",
       [](auto& c) { EXPECT_EQ(c.WrongTryMessage, "\nWrong, again"); }},

      // Texts.
      {"password upper-cased, first 10 kept", Join(With(1, "abcdefghij\x87xyz")), "",
       [](auto& c) { EXPECT_EQ(c.Password, "ABCDEFGHIJ"); }},
      {"CP437 password letters upper-cased", Join(With(1, "\x87\x94\x91")), "",
       [](auto& c) { EXPECT_EQ(c.Password, "\x80\x99\x92"); }},
      {"empty password", Join(With(1, "")), "", [](auto& c) { EXPECT_TRUE(c.Password.empty()); }},
      {"message: first 19 kept, blanks kept", Join(With(5, "  Welcome, you are in now!  ")), "",
       [](auto& c) { EXPECT_EQ(c.SuccessMessage, "  Welcome, you are "); }},
      {"path of more than 79: the first 79 are checked", Join(With(2, path79 + "-too-long")), "",
       [&](auto& c) { EXPECT_EQ(c.IntroFile, path79); }},

      // The echo character.
      {"echo character is the line's first byte", Join(With(10, "#abc")), "",
       [](auto& c) { EXPECT_EQ(c.EchoChar, '#'); }},
      {"empty echo line: the carriage return, and the next line goes with it", Join(echoEmpty), "",
       [](auto& c) {
         EXPECT_EQ(c.EchoChar, 13);
         EXPECT_EQ(c.MaxTries, 3);
         EXPECT_EQ(c.MessageY, 14);
       }},

      // Numbers.
      {"number, blank, comment", Join(With(11, "3 tries before the hang-up")), "",
       [](auto& c) { EXPECT_EQ(c.MaxTries, 3); }},
      {"number directly followed by letters", Join(With(11, "3tries")), InvalidText, nullptr},
      {"hexadecimal", Join(With(13, "$0f")), "", [](auto& c) { EXPECT_EQ(c.InputColour, 15); }},
      {"blanks and tabs before a number", Join(With(15, " \t \t42")), "",
       [](auto& c) { EXPECT_EQ(c.InputX, 42); }},
      {"8 bits kept", Join(With(11, "300")), "", [](auto& c) { EXPECT_EQ(c.MaxTries, 44); }},
      {"-1 in 8 bits", Join(With(17, "-1")), "", [](auto& c) { EXPECT_EQ(c.MessageX, 255); }},
      {"16 bits kept", Join(With(12, "70000")), "", [](auto& c) { EXPECT_EQ(c.TimeLimit, 4464); }},
      {"-1 in 16 bits", Join(With(12, "-1")), "", [](auto& c) { EXPECT_EQ(c.TimeLimit, 65535); }},
      {"out of the 32-bit range", Join(With(12, "4294967296")), InvalidText, nullptr},
      {"sign without digits", Join(With(14, "-")), InvalidText, nullptr},
      {"a number's text is at most 32 bytes; the rest of the line is skipped",
       Join(With(16, std::string(31, '0') + "7x")), "", [](auto& c) { EXPECT_EQ(c.InputY, 7); }},
      {"a malformed last number", Join(With(18, "1four")), InvalidText, nullptr},
      {"empty number line: values move up, the file ends a value early", Join(With(11, "")),
       InvalidText, nullptr},
      {"empty number line with one more line at the end", Join(lines19), "",
       [](auto& c) {
         EXPECT_EQ(c.MaxTries, 3);
         EXPECT_EQ(c.MessageY, 14);
       }},
      {"a number on a later line than its own", Join(With(11, "")) + "14\r\n", "",
       [](auto& c) {
         EXPECT_EQ(c.MaxTries, 10);
         EXPECT_EQ(c.TimeLimit, 14);
         EXPECT_EQ(c.MessageY, 14);
       }},
      {"a malformed number stops the reading at once", Join(With(11, "x")) + "junk\r\n",
       InvalidText, nullptr},

      // Screen files.
      // Named by the line, not by its text (which may be the password).
      {"missing intro screen", Join(With(2, "c:\\bbs\\intro\x87.ans")),
       "File not found - the screen on line 2 of WARDEX.CFG", nullptr},
      {"missing failure screen", Join(With(4, "gone.ans")),
       "File not found - the screen on line 4 of WARDEX.CFG", nullptr},
      {"missing success screen", Join(With(6, "gone.ans")),
       "File not found - the screen on line 6 of WARDEX.CFG", nullptr},
      {"a directory is no screen file", Join(With(6, ".")),
       "File not found - the screen on line 6 of WARDEX.CFG", nullptr},
      {"empty path", Join(With(4, "")), "File not found - the screen on line 4 of WARDEX.CFG",
       nullptr},
      {"missing file reported before the end of the file", "pw\r\ngone.ans",
       "File not found - the screen on line 2 of WARDEX.CFG", nullptr},
      {"the end of the file found before the next path", "pw\r\nintro.ans", InvalidText, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.content), c.error);
    if (c.error.empty() && c.check) c.check(door::DoorConfig);
  }
}

TEST_F(ConfigTest, FileThatCannotBeReadIsInvalid) {
  // /proc/self/mem opens like a file but fails the first read.
  if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  std::filesystem::create_symlink("/proc/self/mem", dir.Path() / "WARDEX.CFG");
  sim::Reset();
  try {
    door::LoadConfig();
    ADD_FAILURE() << "loaded";
  } catch (const run::ProgramEnd& end) {
    EXPECT_EQ(end.code, run::ExitError);
  }
  EXPECT_EQ(door::PendingErrorText, InvalidText);
}

TEST_F(ConfigTest, MissingOrDirectoryConfigIsNotFound) {
  sim::Reset();
  EXPECT_THROW(door::LoadConfig(), run::ProgramEnd);
  EXPECT_EQ(door::PendingErrorText, "File not found - WARDEX.CFG");
  std::filesystem::create_directory(dir.Path() / "WARDEX.CFG");
  sim::Reset();
  EXPECT_THROW(door::LoadConfig(), run::ProgramEnd);
  EXPECT_EQ(door::PendingErrorText, "File not found - WARDEX.CFG");
}

// The whole start-up path: a bad file ends on the error screen with 1 and
// nothing sent; a good one reaches the dialogue and the normal end.
TEST_F(ConfigTest, StartUpWithTheFile) {
  struct Case {
    std::string content;
    int code;
    std::string row14;  // the message as it stands on row 14, blanks trimmed
  };
  const Case cases[] = {
      {Join(FirstLines(17)), run::ExitError, InvalidText},
      {Join(With(13, "$G")), run::ExitError, InvalidText},
      {Join(With(2, "Intro.ans")), run::ExitError,
       "File not found - the screen on line 2 of WARDEX.CFG"},
      {Join(GoodLines()), run::ExitNormal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row14);
    dir.Write("WARDEX.CFG", c.content);
    sim::Reset();
    // A good file goes on to the dialogue: the caller gives the password
    // (after start-up has purged the line) and the final key.
    sim::CallerTypes("secret\r", 100);
    sim::CallerTypes("k", 10000);
    EXPECT_EQ(sim::Run({"2"}), c.code);
    if (c.code != run::ExitError) continue;
    std::string row = sim::RowText(14);
    row = row.substr(row.find_first_not_of(' '));
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.row14);
    EXPECT_TRUE(sim::pc.sent.empty());
    for (const sim::Call& call : sim::pc.calls) EXPECT_EQ(call.fn, sim::Fn::Carrier);
  }
}

}  // namespace

// What stderr and the log get beside the screen's fixed text: the line and
// what is wrong with it.
TEST_F(ConfigTest, DetailNamesTheLineAndTheFault) {
  dir.Write("INTRO.ANS", "ANSI");
  struct Case {
    const char* what;
    std::string content;
    std::string detail;  // a part the detail must hold
  };
  const std::string big(2 * 1024 * 1024, 'x');
  const Case cases[] = {
      {"not a number", Join(With(11, "abc")), "line 11: not a number"},
      {"letters after digits", Join(With(13, "3x")), "line 13: not a number"},
      {"out of range", Join(With(12, "99999999999")),
       "line 12: a number out of range (-2147483648 to 2147483647)"},
      {"LF line ends", Join(GoodLines(), "\n"), "line 1 has no CR: the file has LF line ends"},
      {"17 lines", Join(FirstLines(17)), "line 18: the file ends there, after 17 of the 18 values"},
      {"Ctrl-Z early", Join(FirstLines(5)) + "\x1a" + Join(GoodLines()),
       "line 6: a Ctrl-Z ends the file after 5 of the 18 values"},
      {"missing screen", Join(With(6, "gone.ans")), "line 6: no such file in "},
      {"past the bound", big, "the file goes on past 1024 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.content);
    EXPECT_NE(door::PendingErrorText.Str(), "") << "the file loaded";
    EXPECT_NE(door::PendingErrorDetail.find(c.detail), std::string::npos)
        << door::PendingErrorDetail;
  }
  // A name that differs only in case: looked up as written, the near one
  // told of but not named (it is the line's text in other letters).
  Load(Join(With(2, "Intro.ans")));
  EXPECT_EQ(door::ErrorReport(),
            "File not found - the screen on line 2 of WARDEX.CFG: line 2: "
            "no such file in " +
                dir.Path().string() +
                " (the name is looked up as written, letter case and all; "
                "a name there differs from it only in letter case)");
}

// Only a regular file is a configuration: a FIFO with no writer and a
// device are missing ones, and nothing blocks on them.
TEST_F(ConfigTest, AConfigurationThatIsNoRegularFileIsNotFound) {
  ASSERT_EQ(mkfifo((dir.Path() / "WARDEX.CFG").c_str(), 0600), 0);
  sim::Reset();
  EXPECT_THROW(door::LoadConfig(), run::ProgramEnd);
  EXPECT_EQ(door::PendingErrorText, "File not found - WARDEX.CFG");
  EXPECT_EQ(door::PendingErrorDetail, "WARDEX.CFG: a FIFO, not a regular file");
  std::filesystem::remove(dir.Path() / "WARDEX.CFG");
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "WARDEX.CFG");
  sim::Reset();
  EXPECT_THROW(door::LoadConfig(), run::ProgramEnd);
  EXPECT_EQ(door::PendingErrorDetail, "WARDEX.CFG: a character device, not a regular file");
}
