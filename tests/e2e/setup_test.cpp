// The door's set-up from outside, on the built binary: -C DIR from another
// directory, --check on the example and on a broken set-up, and the try
// lines of a call that hangs up after two wrong tries, as fail2ban counts
// them with the filter in contrib/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{4000};

std::string Door32() {
  return "2\r\n9\r\n38400\r\nBBS\r\n1\r\nAlice\r\nAlice\r\n20\r\n3\r\n1\r\n7\r\n";
}

// The lines of the door's log on stderr, without the durations, which no
// two calls share.
std::vector<std::string> LogLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t at = line.find("; duration "); at != std::string::npos) line.erase(at);
    lines.push_back(line);
  }
  return lines;
}

// -C DIR, given from elsewhere, makes the same call as starting in DIR:
// WARDEX.CFG, its screens and a relative drop file are read there.
TEST(Directory, DashCFromAnotherDirectoryIsTheSameCall) {
  std::string calls[2], logs[2];
  for (int i = 0; i < 2; ++i) {
    Options o{.args = {"--fd=3", "--dropfile=door32.sys"},
              .lineKind = LineKind::FdSocket,
              .linePort = 0,
              .isolateDev = false,
              .headless = true};
    o.files["door32.sys"] = Door32();
    o.env["WARDEX_LOG"] = "stderr";
    if (i == 1) {
      o.args.insert(o.args.begin(), {"-C", "{dir}"});
      o.workingDir = "/";
    }
    DoorRun run(o);
    ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
    run.TypeCaller("bad\rsesame\r");
    ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(6000))) << run.Stderr();
    run.TypeCaller("x");
    EXPECT_EQ(run.WaitExit(Millis(3000)), 0) << run.Stderr();
    calls[i] = run.Caller().bytes;
    for (const std::string& line : LogLines(run.Stderr())) logs[i] += line + "\n";
  }
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_NE(logs[0].find("; node 7; user Alice"), std::string::npos) << logs[0];
}

TEST(Directory, ADirectoryThatCannotBeEnteredIsASetUpError) {
  DoorRun run({.args = {"-C", "/nonexistent/wardex", "--fd=3"},
               .lineKind = LineKind::FdSocket,
               .linePort = 0,
               .isolateDev = false,
               .headless = true,
               .env = {{"WARDEX_LOG", "off"}}});
  EXPECT_EQ(run.WaitExit(Millis(5000)), 1);
  EXPECT_EQ(run.Stderr(),
            "wardex: Cannot change to directory /nonexistent/wardex: No such file or directory\n");
  EXPECT_EQ(run.Caller().bytes, "") << "the line is not touched";
}

// --check opens no line and touches no terminal: on the operator's pty it
// writes its report and nothing else, and leaves the settings as found.
TEST(Check, TheExampleIsOkAndNoTerminalIsTouched) {
  Options o{.args = {"--check", "-C", WARDEX_EXAMPLES_DIR},
            .lineKind = LineKind::ComPty,
            .linePort = 0,
            .isolateDev = false,
            .config = std::nullopt};
  DoorRun run(o);
  EXPECT_EQ(run.WaitExit(Millis(5000)), 0) << run.Stderr();
  const std::string out = run.Console().bytes;
  EXPECT_EQ(out.rfind("ok\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("intro screen: intro.ans, "), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no screen drawn: " << out;
  for (const char* word : {"warden", "WARDEN"})
    EXPECT_EQ(out.find(word), std::string::npos) << "the password in the report";
  const auto now = run.ConsoleTermiosNow();
  ASSERT_TRUE(now);
  EXPECT_TRUE(SameTermios(*now, run.ConsoleTermiosAtStart()));
  EXPECT_EQ(run.Stderr(), "");
}

TEST(Check, AFaultIsTheDoorsOwnLineAndExits1) {
  Options o{.args = {"--check", "--dropfile=DOOR.SYS"},
            .linePort = 0,
            .isolateDev = false,
            .headless = true};
  o.files["DOOR.SYS"] = "COM1:\r\n";
  DoorRun run(o);
  EXPECT_EQ(run.WaitExit(Millis(5000)), 1);
  EXPECT_EQ(run.Stdout(),
            "wardex: Drop file DOOR.SYS has 1 line; the door reads DOOR.SYS up to line 19\n");
}

// The package's own layout, the example in a folder of root and WARDEX.CFG
// (or the hash file) root:wardex 0640, checks clean, run as root and as the
// door's user alike; a 0644 file is warned of (WARDEX.CFG) or refused (the
// hash file) for both.
TEST(Check, ThePackagesModesAreCleanAsRootAndAsTheDoorsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the user wardex in a private mount namespace";
  char made[] = "/tmp/wardex-modes-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const fs::path dir = made;
  fs::permissions(dir, fs::perms(0755));
  for (const char* name : {"WARDEX.CFG", "intro.ans", "failure.ans", "success.ans"})
    fs::copy_file(fs::path(WARDEX_EXAMPLES_DIR) / name, dir / name);
  fs::create_directory(dir / "hashed");
  fs::permissions(dir / "hashed", fs::perms(0755));
  for (const char* name : {"intro.ans", "failure.ans", "success.ans"})
    fs::copy_file(fs::path(WARDEX_EXAMPLES_DIR) / name, dir / "hashed" / name);
  const std::string door = WARDEX_BINARY;
  ASSERT_EQ(
      std::system(("sed '1s/^[^\r]*//' " + Quote((dir / "WARDEX.CFG").string()) + " >" +
                   Quote((dir / "hashed/WARDEX.CFG").string()) + " && printf 'sesame\\n' | " +
                   door + " --hash-password >" + Quote((dir / "hashed/PASSWORD.HASH").string()))
                      .c_str()),
      0);
  struct Case {
    const char* file;
    const char* mode;
    const char* args;
    int code;
    const char* says;  // "" for no warning
  };
  const Case cases[] = {
      {"WARDEX.CFG", "0640", "", 0, ""},
      {"WARDEX.CFG", "0644", "", 0,
       "warning: WARDEX.CFG holds the password and others may read or write it (mode 0644): "
       "chmod 640 WARDEX.CFG\n"},
      {"hashed/PASSWORD.HASH", "0640", "/hashed --password-hash=PASSWORD.HASH", 0, ""},
      {"hashed/PASSWORD.HASH", "0644", "/hashed --password-hash=PASSWORD.HASH", 1,
       "PASSWORD.HASH: others may read or write it (mode 0644); chmod 640 it\n"},
  };
  for (const Case& c : cases)
    for (const char* as : {"", "setpriv --reuid=wardex --regid=wardex --init-groups "}) {
      SCOPED_TRACE(std::string(c.file) + " " + c.mode + (*as ? " as wardex" : " as root"));
      const std::string file = Quote((dir / c.file).string());
      const std::string cfg = Quote((dir / "hashed/WARDEX.CFG").string());
      const std::string run = "chgrp wardex " + cfg + " " + file + " && chmod 0640 " + cfg +
                              " && chmod " + c.mode + " " + file + " && " + as + door +
                              " --check -C " + Quote(dir.string()) + c.args +
                              " 2>&1; echo \"exit $?\"";
      const std::string out =
          Output("unshare -m --propagation private sh " +
                 Quote(std::string(WARDEX_E2E_SCRIPTS) + "/door-user.sh") + " sh -c " + Quote(run));
      EXPECT_NE(out.find("exit " + std::to_string(c.code) + "\n"), std::string::npos) << out;
      if (*c.says == 0)
        EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
      else
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
  fs::remove_all(dir);
}

bool HaveFail2banRegex() {
  return std::system("command -v fail2ban-regex >/dev/null 2>&1") == 0;
}

// A caller on a TCP line tries two wrong passwords and hangs up: two try
// lines with the caller's address, which the contrib filter counts.
TEST(Fail2ban, TheFilterCountsTheTriesOfACallerWhoHangsUp) {
  if (!HaveFail2banRegex()) GTEST_SKIP() << "needs fail2ban-regex (Debian's fail2ban)";
  Options o{.args = {"--fd=3"},
            .lineKind = LineKind::FdSocket,
            .linePort = 0,
            .isolateDev = false,
            .headless = true,
            .tcpLineBuffers = 65536};
  o.env["WARDEX_LOG"] = "stderr";
  DoorRun run(o);
  ASSERT_TRUE(run.WaitCaller(FieldClear(Config{}), kStart)) << run.Stderr();
  run.TypeCaller("first\r");
  run.WaitQuiet(Millis(500), Millis(5000));
  run.TypeCaller("second\r");
  run.WaitQuiet(Millis(500), Millis(5000));
  run.CloseCaller();
  EXPECT_EQ(run.WaitExit(Millis(3000)), 255);

  // The lines as syslog files them.
  const fs::path log = run.Dir() / "auth.log";
  {
    std::ofstream out(log);
    std::istringstream in(run.Stderr());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("wardex: ", 0) == 0)
        out << "Dec 22 16:30:00 bbs wardex[" << run.Pid() << "]: " << line.substr(8) << "\n";
  }
  const std::string err = run.Stderr();
  EXPECT_NE(err.find("wardex: try: wrong; line fd 3 (tcp socket); peer 127.0.0.1:"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; try 2 of 3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("wardex: end: carrier lost;"), std::string::npos) << err;
  EXPECT_EQ(err.find("first"), std::string::npos) << "typed text in the log";
  const std::string check = std::string("sh ") + WARDEX_SOURCE_DIR + "/contrib/fail2ban/check.sh " +
                            log.string() + " '127.0.0.1 127.0.0.1' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << std::ifstream(log).rdbuf();
}

}  // namespace
}  // namespace e2e
