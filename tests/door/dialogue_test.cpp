// The password dialogue end to end: screens, messages, tries and the two outcomes.
#include "door/dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/config.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "text/text.h"

namespace {

using sim::Fn;

// A message as the caller reads it: padded to 19, each non-blank character
// three times (the fade), each blank once.
std::string Faded(const std::string& message) {
  std::string out;
  for (char c : text::PadText(message, 19)) out += c == ' ' ? std::string(1, c) : std::string(3, c);
  return out;
}

std::size_t Occurrences(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// The caller's keys are scripted to arrive at 100 ms, while the prompt fades
// in: start-up purges whatever came before.
class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    dir.Write("intro.ans", "[INTRO]");
    dir.Write("success.ans", "[WELCOME]");
    dir.Write("failure.ans", "[BYE]");
    cfg.Password = "Sesame";  // stored upper-cased by the reader
    cfg.IntroFile = "intro.ans";
    cfg.FailureMessage = "Access denied";
    cfg.FailureFile = "failure.ans";
    cfg.SuccessMessage = "Welcome";
    cfg.SuccessFile = "success.ans";
    cfg.WrongTryMessage = "Wrong";
    cfg.EmptyInputMessage = "Empty";
    cfg.PromptMessage = "Password?";
    cfg.EchoChar = '*';
    cfg.MaxTries = 3;
    cfg.TimeLimit = 30;
    cfg.InputColour = 14;
    cfg.MessageColour = 11;
    cfg.InputX = 35;
    cfg.InputY = 12;
    cfg.MessageX = 30;
    cfg.MessageY = 10;
    sim::pc.dropCarrierOnDtrLow = true;
  }

  void WriteConfig() const {
    const auto n = [](int v) { return std::to_string(v) + " a comment"; };
    const std::vector<std::string> lines = {cfg.Password.Str(),
                                            cfg.IntroFile.Str(),
                                            cfg.FailureMessage.Str(),
                                            cfg.FailureFile.Str(),
                                            cfg.SuccessMessage.Str(),
                                            cfg.SuccessFile.Str(),
                                            cfg.WrongTryMessage.Str(),
                                            cfg.EmptyInputMessage.Str(),
                                            cfg.PromptMessage.Str(),
                                            std::string(1, static_cast<char>(cfg.EchoChar)),
                                            n(cfg.MaxTries),
                                            n(cfg.TimeLimit),
                                            n(cfg.InputColour),
                                            n(cfg.MessageColour),
                                            n(cfg.InputX),
                                            n(cfg.InputY),
                                            n(cfg.MessageX),
                                            n(cfg.MessageY)};
    std::string file;
    for (const std::string& line : lines) file += line + "\r\n";
    dir.Write("WARDEX.CFG", file);
  }

  // The whole door on COM2; the exit code.
  int Run() {
    WriteConfig();
    // Nothing typed may ever show on the local screen.
    sim::pc.onShow = [this] {
      for (int row = 1; row <= 25; ++row) {
        const std::string r = text::UpperCaseText(sim::RowText(row)).Str();
        if (r.find(typedSecret) != std::string::npos) secretShown = true;
      }
      const std::string field = sim::RowText(cfg.InputY, cfg.InputX, cfg.InputX + 9);
      if (fields.empty() || fields.back() != field) fields.push_back(field);
      const std::string message = sim::RowText(cfg.MessageY, cfg.MessageX, cfg.MessageX + 18);
      if (messages.empty() || messages.back() != message) messages.push_back(message);
    };
    const int code = sim::Run({"2"});
    visible = sim::WithoutCodes(sim::SentBytes());
    return code;
  }

  std::vector<unsigned> LongPauses() const {
    std::vector<unsigned> out;
    for (const auto& d : sim::pc.delays)
      if (d.second >= 1000) out.push_back(d.second);
    return out;
  }

  void ExpectSecretHidden() const {
    EXPECT_FALSE(secretShown);
    EXPECT_EQ(text::UpperCaseText(sim::SentBytes()).Str().find(typedSecret), std::string::npos);
  }

  sim::ScratchDir dir;
  door::DoorConfigRecord cfg;
  std::string typedSecret = "SESAME";
  bool secretShown = false;
  std::vector<std::string> fields;    // what the input field showed, in turn
  std::vector<std::string> messages;  // what the message line showed, in turn
  std::string visible;                // what the caller read, codes taken out
};

TEST_F(DialogueTest, RightPasswordFirstTime) {
  sim::CallerTypes("sesame\r", 100);
  sim::CallerTypes("k", 20000);  // the key after the success screen
  EXPECT_EQ(Run(), run::ExitNormal);

  EXPECT_EQ(visible, "[INTRO]" + Faded("Password?") + std::string(10, ' ') + std::string(18, '*') +
                         Faded("Welcome") + "[WELCOME]");
  EXPECT_EQ(door::TryCount, 1);
  EXPECT_EQ(LongPauses(), std::vector<unsigned>{1000});
  // The success screen comes a second after the message's last step.
  const auto& pause = sim::pc.delays.back();
  const auto screenAt = sim::pc.sent[sim::SentBytes().find("[WELCOME]")].us;
  EXPECT_EQ(screenAt, pause.first + 1000000);
  // Then one key, from either side; the caller stays on line.
  EXPECT_EQ(sim::pc.now, 20000000u);
  EXPECT_TRUE(sim::pc.callerBytes.empty());
  EXPECT_TRUE(sim::CallsOf(Fn::SetDtr).empty());
  EXPECT_TRUE(sim::pc.carrier);
  // The end of run: both screens cleared, the status bar gone, the clear let
  // go out (never purged), the caller's input purged.
  EXPECT_EQ(sim::SentBytes().substr(sim::SentBytes().size() - 4), "\x1b[2J");
  EXPECT_EQ(sim::RowText(25), std::string(80, ' '));
  ASSERT_GE(sim::pc.calls.size(), 2u);
  EXPECT_EQ(sim::pc.calls[sim::pc.calls.size() - 2].fn, Fn::OutputBusy);
  EXPECT_EQ(sim::pc.calls.back().fn, Fn::PurgeInput);
  EXPECT_EQ(sim::CallsOf(Fn::PurgeOutput).size(), 1u);  // the one at start-up
  ExpectSecretHidden();
}

TEST_F(DialogueTest, MessagesAndFieldStandWhereConfigured) {
  sim::CallerTypes("sesame\r", 100);
  sim::CallerTypes("k", 20000);
  ASSERT_EQ(Run(), run::ExitNormal);
  const std::string sent = sim::SentBytes();
  EXPECT_EQ(sent.find("\x1b[10;30H"), sent.find("[INTRO]") + 7);
  EXPECT_NE(sent.find("\x1b[12;35H\x1b[0;1;33m\x1b[40m"), std::string::npos);
  EXPECT_NE(std::find(fields.begin(), fields.end(), "******    "), fields.end());
  EXPECT_EQ(messages[messages.size() - 2], "Welcome            ");
}

TEST_F(DialogueTest, WrongTriesEndInTheFailureOutcome) {
  struct Case {
    std::uint8_t maxTries;
    std::string typed;
    std::size_t wrongMessages;
  };
  const Case cases[] = {
      {3, "one\rtwo\rthree\r", 2},
      {1, "one\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.maxTries});
    SetUp();
    cfg.MaxTries = c.maxTries;
    sim::CallerTypes(c.typed, 100);
    EXPECT_EQ(Run(), run::ExitDenied);
    EXPECT_EQ(door::TryCount, c.maxTries);
    EXPECT_EQ(Occurrences(visible, Faded("Wrong")), c.wrongMessages);
    // The failure message straight after the last try's echo, then the screen.
    const std::string tail = Faded("Access denied") + "[BYE]";
    ASSERT_GE(visible.size(), tail.size());
    EXPECT_EQ(visible.substr(visible.size() - tail.size()), tail);
    EXPECT_EQ(visible.find("[WELCOME]"), std::string::npos);
    // 1.5 s, the screen, the hang-up (a 1 s DTR pulse here), 1.5 s.
    EXPECT_EQ(LongPauses(), (std::vector<unsigned>{1500, 1000, 1500}));
    const auto dtr = sim::CallsOf(Fn::SetDtr);
    ASSERT_EQ(dtr.size(), 2u);
    // The whole failure screen went out before the hang-up began.
    const auto& calls = sim::pc.calls;
    const auto lastByte = std::find_if(calls.rbegin(), calls.rend(),
                                       [](const sim::Call& k) { return k.fn == Fn::Transmit; });
    ASSERT_FALSE(lastByte->bytes.empty());
    EXPECT_EQ(lastByte->bytes.back(), ']');
    EXPECT_LE(lastByte.base() - calls.begin(),
              std::find_if(calls.begin(), calls.end(), [](const sim::Call& k) {
                return k.fn == Fn::SetDtr;
              }) - calls.begin());
    EXPECT_EQ(sim::pc.now, dtr[1].us + 1500000);
  }
}

TEST_F(DialogueTest, WrongTryBlanksAFullField) {
  cfg.MaxTries = 0;  // tries go on until the counter wraps
  sim::CallerTypes("abcdefghij\rw\rw\rsesame\r", 100);
  sim::CallerTypes("k", 60000);
  EXPECT_EQ(Run(), run::ExitNormal);
  EXPECT_EQ(door::TryCount, 4);
  EXPECT_EQ(Occurrences(visible, Faded("Wrong")), 3u);
  EXPECT_NE(visible.find("[WELCOME]"), std::string::npos);
  // Ten echoes, then ten blanks, before the next try's first echo.
  const auto full = std::find(fields.begin(), fields.end(), "**********");
  ASSERT_NE(full, fields.end());
  EXPECT_EQ(*(full + 1), std::string(10, ' '));
}

TEST_F(DialogueTest, EmptyInputsAreNoTries) {
  cfg.MaxTries = 1;
  sim::CallerTypes("\r\rsesame\r", 100);
  sim::CallerTypes("k", 60000);
  EXPECT_EQ(Run(), run::ExitNormal);
  EXPECT_EQ(door::TryCount, 1);
  EXPECT_EQ(Occurrences(visible, Faded("Empty")), 2u);
  EXPECT_EQ(LongPauses(), (std::vector<unsigned>{1000, 1000, 1000}));
  EXPECT_NE(visible.find("[WELCOME]"), std::string::npos);
}

TEST_F(DialogueTest, LetterCaseDoesNotMatter) {
  cfg.MaxTries = 1;
  sim::CallerTypes("SeSaMe\r", 100);
  sim::CallerTypes("k", 20000);
  EXPECT_EQ(Run(), run::ExitNormal);
  EXPECT_NE(visible.find("[WELCOME]"), std::string::npos);
  ExpectSecretHidden();
}

TEST_F(DialogueTest, LocalModeFailsWithoutHangingUp) {
  cfg.MaxTries = 1;
  sim::pc.carrier = false;
  sim::KeyboardTypes("sesam\r");
  typedSecret = "SESAM";
  EXPECT_EQ(Run(), run::ExitDenied);
  EXPECT_TRUE(line::LocalMode);
  EXPECT_TRUE(sim::CallsOf(Fn::SetDtr).empty());
  EXPECT_TRUE(sim::pc.sent.empty());
  EXPECT_TRUE(sim::CallsOf(Fn::PurgeOutput).empty());
  EXPECT_TRUE(sim::CallsOf(Fn::PurgeInput).empty());
  EXPECT_EQ(LongPauses(), (std::vector<unsigned>{1500, 1500}));
  EXPECT_EQ(messages[messages.size() - 2], "Access denied      ");
  ExpectSecretHidden();
}

TEST_F(DialogueTest, WaitsInsideTheDialogueCanEndTheCall) {
  // No key at all: the first input's wait ends after 300 s.
  EXPECT_EQ(Run(), run::ExitInactivity);
  EXPECT_NE(visible.find("Inactivity timeout!"), std::string::npos);
  // The carrier drops while the success screen waits for its key.
  SetUp();
  sim::CallerTypes("sesame\r", 100);
  sim::CarrierDrops(30000);
  EXPECT_EQ(Run(), run::ExitTimeLimit);
  EXPECT_NE(visible.find("[WELCOME]"), std::string::npos);
}

}  // namespace
