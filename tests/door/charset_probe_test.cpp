// The caller's character set: --charset=utf8 serves the example's art in
// UTF-8, --charset=auto asks the terminal first, and what the answer (or
// its absence) chooses is what follows, byte for byte, on the simulated PC.
#include "door/charset_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/call_log.h"
#include "door/dialogue.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "sim/term_model.h"
#include "timing/clock.h"

namespace {

namespace fs = std::filesystem;

const std::string Probe = "\x1b[6n\xC3\xA9\x1b[6n";

// One call on COM2 with the example: the caller's terminal answers (or not)
// 30 ms after the start, types the password at 3 s and a key at 20 s.
struct Call {
  int code = -1;
  std::string sent;
  std::vector<sim::Sent> timed;
  std::string endLine;
};

class CharsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
      fs::copy_file(examples / name, dir.Path() / name);
  }

  static Call Run(const std::vector<std::string>& args, const std::string& answer,
                  const std::string& typed = "warden\r", std::uint64_t answerMs = 30) {
    sim::Reset();
    if (!answer.empty()) sim::CallerTypes(answer, answerMs);
    sim::CallerTypes(typed, 3000);
    sim::CallerTypes(" ", 20000);
    Call call;
    call.code = sim::Run(args);
    call.sent = sim::SentBytes();
    call.timed = sim::pc.sent;
    const std::vector<std::string> lines = door::TakeLoggedLines();
    if (!lines.empty()) call.endLine = lines.back();
    return call;
  }

  sim::ScratchDir dir;
};

// The picture a terminal shows once the bytes sent before atMs are drawn.
// A light terminal shows its default colours as black on white.
sim::TermModel Drawn(const Call& call, sim::TermModel::Encoding encoding, std::uint64_t atMs,
                     bool light = false) {
  sim::TermModel model(80, 25, encoding);
  if (light) model.SetDefaultColours(0, 7);
  std::string bytes;
  for (const sim::Sent& s : call.timed)
    if (s.us < atMs * 1000) bytes += static_cast<char>(s.byte);
  model.Feed(bytes);
  return model;
}

bool SameCells(const sim::TermModel& a, const sim::TermModel& b) {
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col)
      if (a.At(col, row).ch != b.At(col, row).ch || a.At(col, row).attr != b.At(col, row).attr)
        return false;
  return true;
}

TEST_F(CharsetTest, Utf8ServesTheSamePictureInUtf8) {
  const Call cp437 = Run({"2"}, "");
  const Call utf8 = Run({"--charset=utf8", "2"}, "");
  EXPECT_EQ(cp437.code, run::ExitNormal);
  EXPECT_EQ(utf8.code, run::ExitNormal);
  EXPECT_EQ(utf8.sent.substr(0, 3), cp437.sent.substr(0, 3)) << "no probe: the intro first";
  // The intro's reset: as it stands on a CP437 line, the PC's colours made
  // explicit on a UTF-8 one.
  EXPECT_EQ(cp437.sent.rfind("\x1b[0m", 0), 0u);
  EXPECT_EQ(utf8.sent.rfind("\x1b[0;37;40m", 0), 0u);
  EXPECT_NE(utf8.sent.find("\xE2\x96\x91"), std::string::npos) << "the shade as UTF-8";
  EXPECT_EQ(utf8.sent.find('\xB0'), std::string::npos) << "no CP437 shade byte";
  // The intro and the prompt, drawn on each kind of terminal, and the
  // success screen: the same cells.
  for (std::uint64_t atMs : {2900, 19000}) {
    SCOPED_TRACE(atMs);
    const sim::TermModel a = Drawn(cp437, sim::TermModel::Encoding::Cp437, atMs);
    const sim::TermModel b = Drawn(utf8, sim::TermModel::Encoding::Utf8, atMs);
    EXPECT_TRUE(SameCells(a, b)) << a.Text(2) << "\n" << b.Text(2);
    EXPECT_EQ(b.Unknown(), 0);
    // The PC's colours, not the terminal's, on a light one too.
    EXPECT_TRUE(SameCells(a, Drawn(utf8, sim::TermModel::Encoding::Utf8, atMs, true)));
  }
  EXPECT_NE(utf8.endLine.find("; charset utf8;"), std::string::npos) << utf8.endLine;
  EXPECT_NE(cp437.endLine.find("; charset cp437;"), std::string::npos) << cp437.endLine;
}

// Each answer chooses, the probe's marks are blanked and the cursor put
// back, and the call after it is the call that charset gets with no probe.
TEST_F(CharsetTest, TheAnswerChooses) {
  struct Case {
    const char* name;
    std::string answer;
    std::uint64_t answerMs;
    const char* charset;
    std::string erase;
    std::uint64_t endsByMs;  // when the erase goes out, at the latest
  };
  const Case cases[] = {
      {"a UTF-8 terminal moves one column", "\x1b[5;10R\x1b[5;11R", 30, "utf8 (auto: answered)",
       "\x1b[5;10H \x1b[5;10H", 30},
      {"a CP437 terminal moves two", "\x1b[5;10R\x1b[5;12R", 30, "cp437 (auto: answered)",
       "\x1b[5;10H  \x1b[5;10H", 30},
      {"a wrap to the next row is no UTF-8", "\x1b[5;80R\x1b[6;1R", 30, "cp437 (auto: answered)",
       "\x1b[5;80H  \x1b[5;80H", 30},
      {"no answer", "", 0, "cp437 (auto: no answer)", "\b\b  \b\b", 1500},
      {"one answer is none", "\x1b[5;10R", 30, "cp437 (auto: no answer)", "\b\b  \b\b", 1500},
      {"an answer after 1.5 s is none", "\x1b[5;10R\x1b[5;11R", 2000, "cp437 (auto: no answer)",
       "\b\b  \b\b", 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Call call = Run({"--charset=auto", "2"}, c.answer, "warden\r", c.answerMs);
    const bool utf8 = std::string(c.charset).starts_with("utf8");
    const Call plain = Run({utf8 ? "--charset=utf8" : "--charset=cp437", "2"}, "");
    EXPECT_EQ(call.code, run::ExitNormal);
    ASSERT_EQ(call.sent.substr(0, Probe.size() + c.erase.size()), Probe + c.erase);
    EXPECT_EQ(call.sent.substr(Probe.size() + c.erase.size()), plain.sent);
    EXPECT_EQ(call.timed[Probe.size()].us, c.endsByMs * 1000) << "when the probe ended";
    EXPECT_NE(call.endLine.find(std::string("; charset ") + c.charset + ";"), std::string::npos)
        << call.endLine;
    EXPECT_NE(call.endLine.find("; tries 1;"), std::string::npos) << "an answer counted as a try";
  }
}

// The replies come in pieces, keys are typed before and between them:
// the reports are joined and taken out, the keys kept in order.
TEST_F(CharsetTest, RepliesInPiecesAmongKeys) {
  sim::Reset();
  sim::CallerTypes("war\x1b[5;1", 20);
  sim::CallerTypes("0Rde\x1b[5;11R", 40);
  sim::CallerTypes("n\r", 3000);
  sim::CallerTypes(" ", 20000);
  EXPECT_EQ(sim::Run({"--charset=auto", "2"}), run::ExitNormal);
  EXPECT_EQ(door::TryCount, 1);
  EXPECT_EQ(line::LineCharset, line::Charset::Utf8);
  EXPECT_EQ(sim::pc.sent[Probe.size()].us, 40000u);
}

// Nothing that is, or begins like, a cursor report reaches the password
// field, during the probe or after it (the field waits from about 6.6 s):
// numbers of any length, pieces at any pace, many at once, malformed ones,
// a start cut short. The password typed at 10 s is then right at the
// first try.
TEST_F(CharsetTest, TheProbeNeverTypes) {
  struct Piece {
    std::string bytes;
    std::uint64_t atMs;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const auto slowly = [](const std::string& bytes, std::uint64_t fromMs, std::uint64_t everyMs) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      pieces.push_back({bytes.substr(i, 1), fromMs + i * everyMs});
    return pieces;
  };
  std::string many;
  for (int i = 0; i < 40; ++i) many += "\x1b[5;" + std::to_string(10 + i) + "R";
  const std::vector<Case> cases = {
      {"numbers longer than five digits", {{"\x1b[123456789012;1R\x1b[5;1234567R", 30}}},
      {"a byte every 60 ms, into the field's wait", slowly("\x1b[5;10R\x1b[5;11R", 7000, 60)},
      {"a pause of 1 s inside a report", {{"\x1b[5;", 7000}, {"10R", 8000}}},
      {"a pause of 1 s after its ESC", {{"\x1b", 7000}, {"[5;10R", 8000}}},
      {"forty at once into the field's wait", {{many, 7000}}},
      {"forty at once", {{many, 30}}},
      {"malformed ones", {{"\x1b[5R\x1b[;5R\x1b[5;R\x1b[5;10;3R\x1b[?5;10R\x1b[5:10R\x1b[R", 30}}},
      {"a start that never ends", {{"\x1b[5;1", 30}}},
      {"a start cut by a control byte", {{"\x1b[5;1\x01\x1b[12", 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Reset();
    for (const Piece& p : c.pieces) sim::CallerTypes(p.bytes, p.atMs);
    sim::CallerTypes("warden\r", 10000);
    sim::CallerTypes(" ", 20000);
    EXPECT_EQ(sim::Run({"--charset=auto", "2"}), run::ExitNormal);
    EXPECT_EQ(door::TryCount, 1);
  }
}

// A caller who hangs up while the terminal is asked is gone before the
// dialogue: 255, and the log says so; nothing of the intro is sent.
TEST_F(CharsetTest, AHangUpDuringTheProbeIsACarrierLoss) {
  sim::Reset();
  sim::CarrierDrops(200);
  EXPECT_EQ(sim::Run({"--charset=auto", "2"}), run::ExitTimeLimit);
  EXPECT_EQ(sim::SentBytes().substr(0, Probe.size()), Probe);
  EXPECT_LE(sim::SentBytes().size(), Probe.size() + 8) << "more than the probe's erase was sent";
  EXPECT_LE(timing::TheClock().NowMicros(), 300'000u) << "ended when the carrier dropped";
  const std::vector<std::string> lines = door::TakeLoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("end: carrier lost before the dialogue: the caller had gone;", 0), 0u)
      << lines[1];
}

TEST_F(CharsetTest, LocalModeAsksNothing) {
  sim::Reset();
  sim::pc.carrier = false;
  sim::KeyboardTypes("warden\r", 3000);
  sim::KeyboardTypes(" ", 20000);
  EXPECT_EQ(sim::Run({"--charset=auto", "2"}), run::ExitNormal);
  EXPECT_TRUE(sim::pc.sent.empty());
  EXPECT_TRUE(sim::pc.lineWaits.empty());
  for (const std::string& l : door::TakeLoggedLines())
    EXPECT_EQ(l.find("charset"), std::string::npos) << l;
}

// CP437 0x82 is "é": a password that holds it is matched from a UTF-8
// terminal (in either letter case) and from a CP437 one, each in its own
// charset; a UTF-8 "é" on a CP437 line is two other characters.
TEST_F(CharsetTest, AccentedPasswordFromEitherKindOfTerminal) {
  dir.Write("WARDEX.CFG", [] {
    std::string cfg = "caf\x82\r\n";
    std::ifstream in("WARDEX.CFG", std::ios::binary);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cfg + rest.substr(rest.find('\n') + 1);
  }());
  struct Case {
    const char* charset;
    std::string typed;
    int code;
  };
  const Case cases[] = {
      {"--charset=utf8", "caf\xC3\xA9\r", run::ExitNormal},
      {"--charset=utf8", "CAF\xC3\x89\r", run::ExitNormal},
      {"--charset=cp437", "caf\x82\r", run::ExitNormal},
      {"--charset=cp437", "caf\xC3\xA9\r", run::ExitDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + std::string(" ") + c.typed);
    std::string typed = c.typed;
    if (c.code == run::ExitDenied) typed += typed + typed;  // three tries
    EXPECT_EQ(Run({c.charset, "2"}, "", typed).code, c.code);
  }
}

}  // namespace
