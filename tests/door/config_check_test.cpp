// wardex --check on the simulated PC: each fault a call would end on is
// reported as the door's own stderr line (the same text, found the same
// way), the warnings say what the door will do with what it takes, a
// password longer than its field is a fault, and neither the password nor
// anything of the line or the screen is touched.
#include "door/config_check.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "door/call_log.h"
#include "door/config.h"
#include "door/operator_notes.h"
#include "door/password.h"
#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

using Lines = std::vector<std::string>;

// Zebra11 is the password; nothing a check says may hold it.
Lines GoodLines() {
  return {"Zebra11",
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

std::string Join(const Lines& lines, const char* eol = "\r\n") {
  std::string s;
  for (const std::string& line : lines) s += line + eol;
  return s;
}

Lines With(Lines lines, std::size_t line, const std::string& value) {
  lines[line - 1] = value;
  return lines;
}

class ConfigCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    sim::Reset();
    dir.Write("intro.ans", std::string(2400, 'x') + "\x1a" + "SAUCE");
    dir.Write("fail.ans", "");
    dir.Write("ok.ans", "ok");
    Write(GoodLines());
  }
  void Write(const Lines& lines, const char* eol = "\r\n") {
    dir.Write("WARDEX.CFG", Join(lines, eol));
    chmod((dir.Path() / "WARDEX.CFG").c_str(), 0600);
  }
  int Check(const std::vector<std::string>& args = {"--check"}) {
    sim::Reset();
    const int code = door::RunConfigCheck(door::ParseOptions(args), report);
    EXPECT_EQ(report.find("Zebra11"), std::string::npos) << report;
    EXPECT_EQ(report.find("ZEBRA11"), std::string::npos) << report;
    EXPECT_TRUE(sim::pc.calls.empty()) << "the line was touched";
    EXPECT_EQ(sim::pc.shows, 0) << "the screen was drawn";
    return code;
  }
  sim::ScratchDir dir;
  std::string report;
};

TEST_F(ConfigCheckTest, AGoodSetUpIsOkWithTriesMinutesAndEachScreensTime) {
  EXPECT_EQ(Check(), run::ExitNormal);
  EXPECT_EQ(report,
            "ok\n"
            "WARDEX.CFG: " +
                dir.Path().string() +
                "/WARDEX.CFG\n"
                "tries: 3\n"
                "minutes: 10\n"
                // 2,400 bytes up to the 0x1A: 10 s at 2,400 bps.
                "intro screen: intro.ans, 2400 bytes, 10.0 s at 2400 bps, 0.2 s at "
                "115200 bps\n"
                // An empty file still sends its one end mark.
                "failure screen: fail.ans, 1 byte, 0.0 s at 2400 bps, 0.0 s at 115200 "
                "bps\n"
                "success screen: ok.ans, 2 bytes, 0.0 s at 2400 bps, 0.0 s at 115200 bps\n");
}

TEST_F(ConfigCheckTest, TheDropFileAndTheCommandAreLookedAtToo) {
  dir.Write("DOOR.SYS",
            Join(With(With(With(With(Lines(31, "0"), 1, "COM2:"), 4, "5"), 10, "Jane"), 19, "4")));
  EXPECT_EQ(Check({"--check", "--dropfile=DOOR.SYS", "--", "sh", "-c", "true"}), 0) << report;
  EXPECT_NE(report.find("\nminutes: 4 (the drop file's; 10 in WARDEX.CFG)\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find(
                "\ndrop file: DOOR.SYS, a DOOR.SYS: node 5, user 'Jane', 4 minutes left, line COM2 "
                "/dev/ttyS1\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\ncommand: /"), std::string::npos) << report;
  EXPECT_EQ(Check({"--check", "--stdio", "--dropfile=DOOR.SYS", "--", "no-such-wardex-command"}),
            0);
  EXPECT_NE(report.find("line from the command line"), std::string::npos) << report;
  EXPECT_NE(report.find("warning: the command after --, 'no-such-wardex-command', cannot be run "
                        "here: No such file or directory: a caller let in would end with 127\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(Check({"--check", "--stdio", "--forward=[::1]:2300", "--send-proxy=v2"}), 0);
  EXPECT_NE(report.find("\nforward: to [::1]:2300, the caller's address first in a PROXY v2 "
                        "header\n"),
            std::string::npos)
      << report;
}

// A fault is what the door itself would say on stderr before it ends with
// 1: the check runs the same reader, so the two are compared here.
TEST_F(ConfigCheckTest, AFaultIsTheDoorsOwnStderrLine) {
  struct Case {
    const char* what;
    std::function<void(ConfigCheckTest&)> make;
    std::vector<std::string> args{"2"};
  };
  const auto keep = [](ConfigCheckTest&) {};
  const Case cases[] = {
      {"no WARDEX.CFG",
       [](ConfigCheckTest& t) { std::filesystem::remove(t.dir.Path() / "WARDEX.CFG"); }},
      {"LF line ends", [](ConfigCheckTest& t) { t.Write(GoodLines(), "\n"); }},
      {"not a number", [](ConfigCheckTest& t) { t.Write(With(GoodLines(), 11, "abc")); }},
      {"out of range", [](ConfigCheckTest& t) { t.Write(With(GoodLines(), 15, "99999999999")); }},
      {"17 lines",
       [](ConfigCheckTest& t) {
         Lines l = GoodLines();
         l.pop_back();
         t.Write(l);
       }},
      {"a missing screen, there in other case",
       [](ConfigCheckTest& t) { t.Write(With(GoodLines(), 4, "FAIL.ANS")); }},
      {"a short drop file",
       [](ConfigCheckTest& t) { t.dir.Write("DOOR32.SYS", "2\r\n"); },
       {"--dropfile=DOOR32.SYS"}},
      {"a drop file's name", keep, {"--dropfile=CHAIN.TXT"}},
      {"a bad port", keep, {"5"}},
      {"two line options", keep, {"--stdio", "--fd=3"}},
      {"no such -C", keep, {"-C", "nowhere", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.make(*this);
    sim::Reset();
    EXPECT_EQ(sim::Run(c.args), run::ExitError);
    const std::string stderrLine = door::TakeOperatorNotes();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--check");
    EXPECT_EQ(Check(args), run::ExitError);
    EXPECT_EQ(report, stderrLine);
    EXPECT_EQ(report.rfind("wardex: ", 0), 0u) << report;
  }
}

// Callers who type a password longer than its field in full are turned
// away: a fault here, a warning (without the password) when the door runs.
TEST_F(ConfigCheckTest, APasswordLongerThanItsFieldIsAFault) {
  Write(With(GoodLines(), 1, "Zebra11Zebra11"));
  EXPECT_EQ(Check(), run::ExitError);
  EXPECT_EQ(report,
            "wardex: WARDEX.CFG line 1: the password is longer than 10 characters: only its first "
            "10 count, and a caller who types it whole is turned away\n");
  sim::Reset();
  sim::CallerTypes("Zebra11Zeb\r", 100);
  sim::CallerTypes("k", 30000);
  EXPECT_EQ(sim::Run({"2"}), run::ExitNormal) << "the door goes on with the first 10";
  EXPECT_NE(door::TakeOperatorNotes().find(
                "wardex: warning: WARDEX.CFG line 1: the password is longer than 10 characters"),
            std::string::npos);
  // The log has it too, and quotes nothing of the file.
  bool logged = false;
  for (const std::string& line : door::TakeLoggedLines()) {
    if (line.rfind("warning: WARDEX.CFG line 1: the password is longer", 0) == 0) logged = true;
    EXPECT_EQ(line.find("Zebra"), std::string::npos) << line;
    EXPECT_EQ(line.find("ZEBRA"), std::string::npos) << line;
  }
  EXPECT_TRUE(logged);
}

// --password-hash: the file as the door reads it, a refused one the door's
// own fault line; line 1 then unused, a long password there no fault, and a
// password still standing there a warning.
TEST_F(ConfigCheckTest, TheHashFileIsCheckedAsTheDoorReadsIt) {
  std::string refused;
  const std::string hash = door::MakePasswordHash("sesame", refused);
  ASSERT_FALSE(hash.empty()) << refused;
  dir.Write("HASH", hash + "\n");
  chmod((dir.Path() / "HASH").c_str(), 0600);
  Write(With(GoodLines(), 1, "Zebra11Zebra11"));
  EXPECT_EQ(Check({"--check", "--password-hash=HASH"}), run::ExitNormal) << report;
  EXPECT_NE(report.find("password: the hash in HASH\n"), std::string::npos) << report;
  EXPECT_NE(report.find("warning: line 1: a password stands in the clear"), std::string::npos)
      << report;
  EXPECT_EQ(report.find(hash), std::string::npos) << "the hash is not shown";
  Write(With(GoodLines(), 1, ""));
  EXPECT_EQ(Check({"--check", "--password-hash=HASH"}), run::ExitNormal) << report;
  EXPECT_EQ(report.find("warning: line 1"), std::string::npos) << report;

  chmod((dir.Path() / "HASH").c_str(), 0644);
  EXPECT_EQ(Check({"--check", "--password-hash=HASH"}), run::ExitError);
  EXPECT_EQ(report,
            "wardex: iNV\u00c6LiD HASHFiLE - HASH: HASH: others may read or write it "
            "(mode 0644); chmod 640 it\n");
}

TEST_F(ConfigCheckTest, WarningsSayWhatTheDoorWillDo) {
  struct Case {
    Lines lines;
    std::string warning;
  };
  const Case cases[] = {
      {With(GoodLines(), 3, "Access denied, sorry!"),
       "line 3: the failure message has 21 characters (its field holds 19): the door shows its "
       "first "
       "19, 'Access denied, sorr'"},
      {With(GoodLines(), 10, "*#"),
       "line 10: the echo character's line has 2 characters: the door echoes the first, '*'"},
      {With(GoodLines(), 11, "300"),
       "line 11: the tries 300 is outside 0-255: the door keeps its low 8 bits, 44: 44 tries"},
      {With(GoodLines(), 11, "256"),
       "line 11: the tries 256 is outside 0-255: the door keeps its low 8 bits, 0: 65536 tries"},
      {With(GoodLines(), 12, "-1"),
       "line 12: the time limit -1 is outside 0-65535: the door keeps its low 16 bits, 65535: "
       "65535 minutes"},
      {With(GoodLines(), 13, "19"),
       "line 13: the input colour 19 is outside 0-15: the caller's terminal keeps the colour "
       "before it, the local screen shows colour 3 blinking"},
      {With(GoodLines(), 15, "99"),
       "line 15: the input column 99 is outside 1-70: the local screen cannot move to column 99 "
       "and draws where its cursor stands; the caller's terminal goes to its nearest column"},
      {With(GoodLines(), 17, "70"),
       "line 17: the message column 70 is outside 1-61: the 19 cells from column 70 run past "
       "column 79 and wrap at the screen's edge"},
      {With(GoodLines(), 18, "30"),
       "line 18: the message row 30 is outside 1-24: the local screen cannot move to row 30 (the "
       "door's window is rows 1-24) and draws where its cursor stands; the caller's terminal goes "
       "to its nearest row"},
      {With(With(GoodLines(), 17, "25"), 18, "12"),
       "the input field (columns 30-39 of row 12) and the message line (25-43 of row 12) overlap: "
       "each message draws over the field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning.substr(0, 30));
    Write(c.lines);
    EXPECT_EQ(Check(), run::ExitNormal) << "warnings alone are no fault";
    EXPECT_NE(report.find("\nwarning: " + c.warning + "\n"), std::string::npos) << report;
  }
  // A number on a later line than its own is named by the line it is on.
  Lines shifted = GoodLines();
  shifted[10] = "";
  shifted.insert(shifted.begin() + 11, "300");
  Write(shifted);
  EXPECT_EQ(Check(), run::ExitNormal);
  EXPECT_NE(report.find("warning: line 12: the tries 300 is outside 0-255"), std::string::npos)
      << report;
}

// The two files that hold the password, WARDEX.CFG and the hash file, by
// one rule: the owner and the door's own group may read them (the
// package's root:wardex 0640, a plain 0600), no one else; only the owner
// may write. WARDEX.CFG open wider is a warning of --check, a hash file
// open wider a fault of the door's.
TEST_F(ConfigCheckTest, OnlyTheOwnerAndTheDoorsGroupMayReadThePassword) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a file is given a group the test is not in";
  gid_t foreign = 54321;
  while (getgrgid(foreign) != nullptr || foreign == getegid()) ++foreign;
  const std::string other = "its group (gid " + std::to_string(foreign) + ") is not the door's";
  struct Case {
    mode_t mode;
    bool doorGroup;
    std::string who;  // "" for no warning, no fault
    std::string fix;
  };
  const Case cases[] = {
      {0600, true, "", ""},
      {0400, false, "", ""},
      {0640, true, "", ""},
      {0600, false, "", ""},
      {0640, false, other + " and may read or write it (mode 0640)", "chmod 600"},
      {0660, true, "its group may write it (mode 0660)", "chmod 640"},
      {0644, true, "others may read or write it (mode 0644)", "chmod 640"},
      {0604, false, "others may read or write it (mode 0604)", "chmod 600"},
      {0606, true, "others may read or write it (mode 0606)", "chmod 600"},
  };
  std::string refused;
  const std::string hash = door::MakePasswordHash("sesame", refused);
  ASSERT_FALSE(hash.empty()) << refused;
  dir.Write("HASH", hash + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.doorGroup ? " door's group" : " other group"));
    for (const char* name : {"WARDEX.CFG", "HASH"}) {
      const std::string path = (dir.Path() / name).string();
      ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), c.doorGroup ? getegid() : foreign), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    EXPECT_EQ(Check(), run::ExitNormal);
    const std::size_t warned = report.find("warning: WARDEX.CFG");
    if (c.who.empty())
      EXPECT_EQ(warned, std::string::npos) << report;
    else
      EXPECT_NE(report.find("warning: WARDEX.CFG holds the password and " + c.who + ": " + c.fix +
                            " WARDEX.CFG\n"),
                std::string::npos)
          << report;
    const std::string fault = door::PasswordHashFault((dir.Path() / "HASH").string());
    if (c.who.empty())
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(": " + c.who + "; " + c.fix + " it"), std::string::npos) << fault;
  }
}

TEST_F(ConfigCheckTest, TheFileItsModeAndScreensThatDifferOnlyInCase) {
  chmod((dir.Path() / "WARDEX.CFG").c_str(), 0644);
  dir.Write("INTRO.ANS", "another");
  dir.Write("pipe.ans", "");
  unlink((dir.Path() / "pipe.ans").c_str());
  ASSERT_EQ(mkfifo((dir.Path() / "pipe.ans").c_str(), 0600), 0);
  const Lines lines = With(GoodLines(), 6, "pipe.ans");
  dir.Write("WARDEX.CFG", Join(lines));
  EXPECT_EQ(Check(), run::ExitNormal);
  for (const char* warning : {
           "warning: WARDEX.CFG holds the password and others may read or write it (mode 0644): "
           "chmod 640 WARDEX.CFG\n",
           "warning: line 2: intro.ans: there is also INTRO.ANS, which differs only in letter "
           "case; the door shows intro.ans\n",
           "warning: line 6: pipe.ans is a FIFO, not a regular file: the door shows it as an "
           "empty screen\n",
       })
    EXPECT_NE(report.find(warning), std::string::npos) << report;
}

TEST(ConfigCheckExampleTest, TheExampleIsOk) {
  sim::ScratchDir dir;  // the directory -C leaves is put back with it
  sim::Reset();
  std::string report;
  EXPECT_EQ(door::RunConfigCheck(
                door::ParseOptions({"--check", "-C", std::string(WARDEX_SOURCE_DIR) + "/examples"}),
                report),
            run::ExitNormal)
      << report;
  EXPECT_EQ(report.rfind("ok\n", 0), 0u) << report;
}

// docs/config.md's table of WARDEX.CFG is the reader's own: each line's
// name, and the width or range the reader keeps and --check warns by.
TEST(ConfigTableTest, DocsTableIsTheReadersTable) {
  std::ifstream in(std::string(WARDEX_SOURCE_DIR) + "/docs/config.md");
  ASSERT_TRUE(in) << "no docs/config.md";
  std::vector<std::vector<std::string>> rows;  // the cells of "| N | value | meaning |"
  for (std::string row; std::getline(in, row);) {
    if (row.size() < 3 || row[0] != '|' || row[2] < '1' || row[2] > '9') continue;
    std::vector<std::string> cells;
    std::istringstream split(row.substr(1));
    for (std::string cell; std::getline(split, cell, '|');)
      cells.push_back(cell.substr(1, cell.size() - 2));
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), door::ConfigLines.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const door::ConfigLineRow& line = door::ConfigLines[i];
    SCOPED_TRACE("line " + rows[i][0]);
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], line.name);
    const std::string& meaning = rows[i][2];
    switch (line.kind) {
      case door::ConfigKind::Text:
      case door::ConfigKind::Path:
        EXPECT_NE(meaning.find("at most " + std::to_string(line.width) + " characters"),
                  std::string::npos)
            << meaning;
        break;
      case door::ConfigKind::Char:
        EXPECT_NE(meaning.find("the first byte"), std::string::npos) << meaning;
        break;
      case door::ConfigKind::Number:
        EXPECT_NE(meaning.find(std::to_string(line.min) + "-" + std::to_string(line.max)),
                  std::string::npos)
            << meaning;
        break;
    }
  }
}

}  // namespace
