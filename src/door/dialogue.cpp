#include "door/dialogue.h"

#include "door/call_log.h"
#include "door/config.h"
#include "door/password.h"
#include "input/editor.h"
#include "input/keys.h"
#include "line/fossil.h"
#include "screen/console.h"
#include "sides/ansi_file.h"
#include "sides/hangup.h"
#include "sides/output.h"
#include "text/short_text.h"
#include "text/text.h"

namespace door {

std::uint16_t TryCount = 0;
std::uint32_t TriesUsed = 0;

namespace {

constexpr std::size_t MessageWidth = 19;
constexpr std::uint8_t FieldWidth = 10;
constexpr std::uint8_t FieldBackground = 0;
constexpr std::uint8_t EraseColour = 7;
constexpr std::uint8_t MessageStepMs = 40;
constexpr std::uint8_t Enter = 13;

// Each message's characters faded in one by one, padded to the full line.
void FadeInMessage(std::string_view message) {
  for (char c : text::PadText(message, MessageWidth)) {
    input::FadeEcho(line::CommPort, static_cast<std::uint8_t>(c), DoorConfig.MessageColour,
                    MessageStepMs);
  }
}

void ShowMessage(std::string_view message) {
  sides::SendGotoXY(line::CommPort, DoorConfig.MessageX, DoorConfig.MessageY);
  FadeInMessage(message);
}

// The typed text holds a try at the password: it is wiped after each try
// and whenever the dialogue is left, an end of the program included.
struct WipedOnExit {
  text::Text255& text;
  ~WipedOnExit() { text.Wipe(); }
};

void ClearInputField() {
  sides::SendGotoXY(line::CommPort, DoorConfig.InputX, DoorConfig.InputY);
  sides::SendText(line::CommPort, std::string_view("          ", FieldWidth));
}

}  // namespace

bool RunPasswordDialogue() {
  const DoorConfigRecord& cfg = DoorConfig;
  const std::uint8_t port = line::CommPort;
  // The intro and the prompt count against the minutes when the caller holds them up.
  input::BeginCall(cfg.TimeLimit);
  sides::ShowAnsiFile(port, cfg.IntroFile);
  ShowMessage(cfg.PromptMessage);
  ClearInputField();
  TryCount = 0;

  const input::ByteSet accepted = input::ByteRange(32, 255);
  const input::ByteSet ending = input::ByteRange(Enter, Enter);
  text::Text255 typed;
  const WipedOnExit wiped{typed};
  bool right = false;
  do {
    ++TryCount;
    for (;;) {
      typed.Wipe();
      input::InputLine(cfg.TimeLimit, port, cfg.InputX, cfg.InputY, FieldWidth, cfg.InputColour,
                       FieldBackground, accepted, ending, typed, EraseColour, cfg.EchoChar);
      if (!typed.empty()) break;
      // An empty input is no try.
      ShowMessage(cfg.EmptyInputMessage);
      screen::ConsoleDelay(1000);
    }
    // Without regard to letter case, against the password or its hash.
    right = TryIsRight(typed);
    typed.Wipe();
    ++TriesUsed;
    if (!right) LogWrongTry(TriesUsed, cfg.MaxTries == 0 ? 65536u : cfg.MaxTries);
    if (!right && TryCount != cfg.MaxTries) {
      ShowMessage(cfg.WrongTryMessage);
      ClearInputField();
    }
  } while (!right && TryCount != cfg.MaxTries);  // MaxTries 0: 65,536 tries

  sides::SendGotoXY(port, cfg.MessageX, cfg.MessageY);
  sides::SendForeground(port, cfg.MessageColour);
  if (right) {
    FadeInMessage(cfg.SuccessMessage);
    screen::ConsoleDelay(1000);
    sides::ShowAnsiFile(port, cfg.SuccessFile);
    input::GetKeyTimed(port, cfg.TimeLimit);
  } else {
    FadeInMessage(cfg.FailureMessage);
    screen::ConsoleDelay(1500);
    sides::ShowAnsiFile(port, cfg.FailureFile);
    if (!line::LocalMode) sides::HangUp(port);
    screen::ConsoleDelay(1500);
  }
  return right;
}

void ResetDialogueState() {
  TryCount = 0;
  TriesUsed = 0;
}

}  // namespace door
