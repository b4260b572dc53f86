// The call's log lines on the simulated PC: one at the start, one at the
// end with the outcome, the line, the tries and the duration, never what
// the caller typed; and the choice of where they go.
#include "door/call_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/call_info.h"
#include "door/command_line.h"
#include "door/config.h"
#include "door/dialogue.h"
#include "door/operator_notes.h"
#include "door/startup.h"
#include "line/line_choice.h"
#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

std::string Config(const std::string& timeLimit = "10") {
  const char* lines[] = {"Sesame", "intro.ans", "NO",  "fail.ans", "OK", "ok.ans",
                         "BAD",    "EMPTY",     "PW?", "*",        "3",  nullptr,
                         "14",     "11",        "30",  "12",       "30", "14"};
  std::string s;
  for (const char* line : lines) s += (line != nullptr ? std::string(line) : timeLimit) + "\r\n";
  return s;
}

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"intro.ans", "fail.ans", "ok.ans"}) dir.Write(name, "ANSI");
    dir.Write("WARDEX.CFG", Config());
    sim::Reset();
  }
  sim::ScratchDir dir;
};

TEST_F(CallLogTest, OneLineAtTheStartAndOneWithTheOutcomeAtTheEnd) {
  struct Case {
    const char* what;
    std::function<void(const sim::ScratchDir&)> script;
    double minSeconds;  // the duration at least
    int code;
    std::string outcome;  // the end line begins "end: " and this
    std::string tries;
    int wrong = 0;  // the wrong tries, a line each between start and end
  };
  const Case cases[] = {
      {"granted",
       [](const sim::ScratchDir&) {
         sim::CallerTypes("bogus\rsesame\r", 100);
         sim::CallerTypes("k", 30000);
       },
       0, run::ExitNormal, "granted;", "; tries 2;", 1},
      {"denied", [](const sim::ScratchDir&) { sim::CallerTypes("bogus\rworse\rsesamo\r", 100); }, 0,
       run::ExitDenied, "denied;", "; tries 3;", 3},
      {"carrier lost",
       [](const sim::ScratchDir&) {
         sim::CallerTypes("bogus\rses", 100);
         sim::CarrierDrops(20000);
       },
       20, run::ExitTimeLimit, "carrier lost;", "; tries 1;", 1},
      {"inactivity", [](const sim::ScratchDir&) {}, 300, run::ExitInactivity, "inactivity;",
       "; tries 0;"},
      {"time limit", [](const sim::ScratchDir& d) { d.Write("WARDEX.CFG", Config("0")); }, 0,
       run::ExitTimeLimit, "time limit;", "; tries 0;"},
      {"signal",
       [](const sim::ScratchDir&) {
         sim::CallerTypes("sesa", 100);
         sim::pc.breakAtUs = 5000000;
         sim::pc.breakSignal = SIGTERM;
       },
       5, run::ExitTimeLimit, "signal SIGTERM;", "; tries 0;"},
      {"bad configuration",
       [](const sim::ScratchDir& d) { d.Write("WARDEX.CFG", "Sesame\r\nintro.ans\r\n"); }, 0,
       run::ExitError,
       "start-up error: iNV\u00c6LiD C0NFiGFiLE - WARDEX.CFG: line 3: the file ends", "; tries 0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("WARDEX.CFG", Config());
    sim::Reset();
    c.script(dir);
    EXPECT_EQ(sim::Run({"2"}), c.code);
    const std::vector<std::string> lines = door::TakeLoggedLines();
    ASSERT_EQ(lines.size(), 2u + static_cast<std::size_t>(c.wrong));
    EXPECT_EQ(lines[0], "start: line " + door::CallInfo.Line + "; charset cp437");
    for (int i = 1; i <= c.wrong; ++i)
      EXPECT_EQ(lines[static_cast<std::size_t>(i)], "try: wrong; line " + door::CallInfo.Line +
                                                        "; charset cp437; try " +
                                                        std::to_string(i) + " of 3");
    const std::string& end = lines.back();
    EXPECT_EQ(end.rfind("end: " + c.outcome, 0), 0u) << end;
    EXPECT_NE(end.find("; line " + door::CallInfo.Line + "; charset cp437;"), std::string::npos)
        << end;
    EXPECT_NE(end.find(c.tries), std::string::npos) << end;
    const std::size_t at = end.find("; duration ");
    ASSERT_NE(at, std::string::npos) << end;
    EXPECT_GE(std::stod(end.substr(at + 11)), c.minSeconds) << end;
    EXPECT_EQ(end.substr(end.size() - 2), " s") << end;
    for (const std::string& line : lines)
      for (const char* typed : {"sesame", "SESAME", "bogus", "BOGUS", "sesa", "SESA", "ses"})
        EXPECT_EQ(line.find(typed), std::string::npos) << line;
  }
}

TEST_F(CallLogTest, PeerNodeAndCharsetWhenTheCallHasThem) {
  door::CallInfo = {"fd 3 (tcp socket)", "192.0.2.7:40112", 4, "", "utf8 (auto: answered)", {}};
  door::LogCallStart();
  sim::pc.now += 12345678;
  door::LogCallEnd(run::ExitDenied, 3);
  EXPECT_EQ(door::TakeLoggedLines(),
            (std::vector<std::string>{
                "start: line fd 3 (tcp socket); peer 192.0.2.7:40112; node 4; charset utf8 (auto: "
                "answered)",
                "end: denied; line fd 3 (tcp socket); peer 192.0.2.7:40112; node 4; charset utf8 "
                "(auto: answered); tries 3; duration 12.3 s"}));
}

// The user a drop file names is the BBS's word, maybe the caller's own
// choice: no byte of it can end the line or pose as another field.
TEST_F(CallLogTest, TheUserCannotForgeAFieldAndTriesCountToTheirEnd) {
  door::CallInfo = {"COM2 /dev/ttyS1",
                    "",
                    2,
                    "B\x8E"
                    "bi; peer 10.0.0.1:1\r\nx",
                    "",
                    {}};
  door::LogWrongTry(7, 65536);
  EXPECT_EQ(
      door::TakeLoggedLines(),
      (std::vector<std::string>{
          "start: line COM2 /dev/ttyS1; node 2; user B\u00c4bi\\x3B peer 10.0.0.1:1\\x0D\\x0Ax",
          "try: wrong; line COM2 /dev/ttyS1; node 2; user B\u00c4bi\\x3B peer "
          "10.0.0.1:1\\x0D\\x0Ax; try 7 of 65536"}));
}

// Behind a balancer: its health check is no call, so nothing is logged or
// told; a connection refused for its PROXY protocol header is logged with
// the connection's own peer and the fault, and told on stderr.
TEST_F(CallLogTest, ABalancersHealthCheckIsNoCallARefusedHeaderNamesTheRealPeer) {
  line::LineChoice chosen;
  line::InstallLineOpener([&chosen](std::uint8_t, const line::LineChoice& choice) {
    chosen = choice;
    line::OpenedLine opened;
    opened.healthCheck = true;
    return opened;
  });
  EXPECT_EQ(sim::Run({"--stdio", "--proxy-from=192.0.2.10,10.0.0.0/8"}), run::ExitTimeLimit);
  EXPECT_EQ(chosen.proxyFrom.size(), 2u) << "the balancers go with the line chosen";
  EXPECT_EQ(door::TakeLoggedLines(), std::vector<std::string>{});
  EXPECT_EQ(door::TakeOperatorNotes(), "");
  EXPECT_TRUE(sim::pc.calls.empty()) << "nothing sent";

  const std::string fault = "no PROXY protocol header from 192.0.2.10:5000";
  line::InstallLineOpener([&fault](std::uint8_t, const line::LineChoice&) {
    line::OpenedLine opened;
    opened.refused = true;
    opened.failure = fault;
    opened.peer = "192.0.2.10:5000";
    return opened;
  });
  sim::Reset();
  EXPECT_EQ(sim::Run({"--stdio", "--proxy-from=192.0.2.10"}), run::ExitError);
  line::InstallLineOpener(nullptr);
  const std::vector<std::string> lines = door::TakeLoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("end: start-up error: stdin: " + fault +
                               "; line stdin; peer 192.0.2.10:5000; tries 0;",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(door::TakeOperatorNotes(), "wardex: stdin: " + fault + "\n");
}

// No carrier on the line opened and no keyboard: the caller hung up while
// the door started, a carrier lost (255), and the door ends at once,
// without the error screen's pauses. A line that was never there (a drop
// file's local call) is the sysop's set-up: 1, and the note says why.
TEST_F(CallLogTest, NoCarrierAndNoTerminalEndsAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string outcome;
    std::string note;
  };
  sim::ScratchDir drop;
  drop.Write("DOOR32.SYS",
             "0\r\n0\r\n38400\r\nBBS\r\n1\r\nSysop\r\nsysop\r\n100\r\n30\r\n1\r\n1\r\n");
  const Case cases[] = {
      {"a caller gone",
       {"2"},
       run::ExitTimeLimit,
       "end: carrier lost before the dialogue: the caller had gone; line COM2 /dev/ttyS1;",
       ""},
      {"no line at all",
       {"--dropfile=" + (drop.Path() / "DOOR32.SYS").string()},
       run::ExitError,
       "end: start-up error: no carrier on local (drop file) and no terminal on stdin: nobody "
       "can answer;",
       "wardex: no carrier on local (drop file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Reset();
    sim::pc.carrier = false;
    door::ConsoleHasKeyboard = false;
    EXPECT_EQ(sim::Run(c.args), c.code);
    door::ConsoleHasKeyboard = true;
    EXPECT_EQ(sim::pc.now, 0u);
    const std::vector<std::string> lines = door::TakeLoggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind(c.outcome, 0), 0u) << lines[1];
    const std::string notes = door::TakeOperatorNotes();
    EXPECT_EQ(notes.rfind(c.note, 0), 0u) << notes;
  }
}

// The password leaves the door's memory with the end of the run.
TEST_F(CallLogTest, ThePasswordIsWipedAtTheEnd) {
  sim::CallerTypes("sesame\r", 100);
  sim::CallerTypes("k", 30000);
  EXPECT_EQ(sim::Run({"2"}), run::ExitNormal);
  EXPECT_EQ(door::DoorConfig.Password.size(), 0u);
  // Not only emptied: the bytes that held it are zero.
  EXPECT_EQ(std::string(door::DoorConfig.Password.data(), 10), std::string(10, '\0'));
}

// No output carries text read from WARDEX.CFG, where a file shifted by a
// line may have put the password: not the log, not stderr, not the screen,
// not the line. A missing screen is named by its line, a bad number by its
// line and fault.
TEST_F(CallLogTest, NoTextOfTheConfigurationReachesAnyOutput) {
  struct Case {
    const char* what;
    std::string cfg;
    std::string outcome;  // after "end: start-up error: "
    std::string noted;    // in the operator's note on stderr
  };
  const std::string good = Config();
  const std::string inFolder = " in " + dir.Path().string() + " (";
  const Case cases[] = {
      {"one line too many at the top", "extra\r\n" + good,
       "the screen on line 2 of WARDEX.CFG is missing;",
       "File not found - the screen on line 2 of WARDEX.CFG: line 2: no such file" + inFolder},
      {"a screen named wrong", "Sesame\r\nIntro-Secret.ans\r\n" + good.substr(good.find("NO")),
       "the screen on line 2 of WARDEX.CFG is missing;", "line 2: no such file" + inFolder},
      {"a word where a number belongs",
       good.substr(0, good.find("3\r\n")) + "Sesame\r\n" + good.substr(good.find("3\r\n") + 3),
       "iNV\u00c6LiD C0NFiGFiLE - WARDEX.CFG: line 11: not a number;",
       "iNV\u00c6LiD C0NFiGFiLE - WARDEX.CFG: line 11: not a number\n"},
      {"a secret shaped like a number", Config("99999999999"), "line 12: a number out of range",
       "line 12: a number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("WARDEX.CFG", c.cfg);
    sim::Reset();
    EXPECT_EQ(sim::Run({"2"}), run::ExitError);
    std::vector<std::string> outputs = door::TakeLoggedLines();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(outputs[1].find("end: start-up error: "), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[1].find(c.outcome), std::string::npos) << outputs[1];
    const std::string notes = door::TakeOperatorNotes();
    EXPECT_NE(notes.find(c.noted), std::string::npos) << notes;
    outputs.push_back(notes);
    for (int row = 1; row <= 25; ++row) outputs.push_back(sim::RowText(row));
    std::string sent;
    for (const auto& s : sim::pc.sent) sent += static_cast<char>(s.byte);
    outputs.push_back(sent);
    for (const std::string& out : outputs)
      for (const char* secret :
           {"Sesame", "SESAME", "Secret", "SECRET", "extra", "EXTRA", "99999999999"})
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
  }
}

// The system log's writer gets each line with its severity; a logger that
// drops lines is told of on stderr once, however many it drops.
TEST_F(CallLogTest, SystemLogLinesAndTheFirstDropToldOnce) {
  struct Written {
    int severity;
    std::string line;
  };
  for (bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    SetUp();
    std::vector<Written> written;
    door::InstallSystemLogWriter([&](int severity, std::string_view line) {
      written.push_back({severity, std::string(line)});
      return takes;
    });
    door::CallLogSink = door::LogSink::Syslog;
    sim::CallerTypes("wrong\rworse\rsesamo\r", 100);
    EXPECT_EQ(sim::Run({"2"}), run::ExitDenied);
    door::InstallSystemLogWriter(nullptr);
    // The start, the three wrong tries, the end.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0].severity, door::SeverityInfo);
    for (std::size_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(written[i].severity, door::SeverityNotice);
      EXPECT_EQ(written[i].line.rfind("try: wrong;", 0), 0u);
    }
    EXPECT_EQ(written[4].severity, door::SeverityNotice);
    EXPECT_EQ(written[4].line.rfind("end: denied;", 0), 0u);
    const std::string notes = door::TakeOperatorNotes();
    EXPECT_EQ(notes, takes ? ""
                           : "wardex: the system log did not take a log line within 100 ms: it "
                             "was dropped\n");
  }
}

TEST(CallLogSinkTest, WardexLogChoosesWhereTheLinesGo) {
  EXPECT_EQ(door::LogSinkFor(nullptr), door::LogSink::Syslog);
  EXPECT_EQ(door::LogSinkFor(""), door::LogSink::Syslog);
  EXPECT_EQ(door::LogSinkFor("stderr"), door::LogSink::Stderr);
  EXPECT_EQ(door::LogSinkFor("off"), door::LogSink::Off);
  EXPECT_EQ(door::LogSinkFor("syslog"), door::LogSink::Syslog);
}

}  // namespace
