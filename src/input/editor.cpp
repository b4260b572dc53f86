#include "input/editor.h"

#include "input/keys.h"
#include "screen/console.h"
#include "sides/output.h"

namespace input {

namespace {

constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t Delete = 127;  // what a Linux client's Backspace key sends
constexpr char EraseChar = ' ';
constexpr std::uint8_t EchoStepMs = 20;
constexpr std::uint8_t White = 15;

// One column left of the local cursor, on both sides.
void StepBack(std::uint8_t port) {
  sides::SendGotoXY(port, static_cast<std::uint8_t>(screen::ConsoleCursorX() - 1),
                    static_cast<std::uint8_t>(screen::ConsoleCursorY()));
}

void SendChar(std::uint8_t port, std::uint8_t character) {
  const char c = static_cast<char>(character);
  sides::SendText(port, std::string_view(&c, 1));
}

}  // namespace

ByteSet ByteRange(std::uint8_t first, std::uint8_t last) {
  ByteSet set;
  for (int b = first; b <= last; ++b) set.set(static_cast<std::size_t>(b));
  return set;
}

void InputLine(std::uint16_t minutes, std::uint8_t port, std::uint8_t x, std::uint8_t y,
               std::uint8_t maxLength, std::uint8_t colour, std::uint8_t background,
               ByteSet acceptedKeys, ByteSet endingKeys, text::Text255& typed,
               std::uint8_t eraseColour, std::uint8_t echoChar) {
  sides::SendGotoXY(port, x, y);
  sides::SendForeground(port, colour);
  sides::SendBackground(port, background);
  for (;;) {
    const std::uint8_t key = GetKey(port, minutes);
    if (endingKeys.test(key)) return;
    if (key == Backspace || key == Delete) {
      if (typed.empty()) continue;
      typed.DropLast();
      StepBack(port);
      sides::SendForeground(port, eraseColour);
      SendChar(port, EraseChar);
      StepBack(port);  // the cursor stands on the cell just blanked
      sides::SendForeground(port, colour);
    } else if (acceptedKeys.test(key)) {
      if (typed.size() == maxLength) {
        // A full field: the last character is replaced, nothing is echoed.
        // An empty text (a maximum of 0) has no last character to replace.
        if (!typed.empty()) typed.back() = static_cast<char>(key);
      } else {
        typed += static_cast<char>(key);
        FadeEcho(port, echoChar, colour, EchoStepMs);
      }
    }
  }
}

void FadeEcho(std::uint8_t port, std::uint8_t character, std::uint8_t colour,
              std::uint8_t stepDelay) {
  if (character == ' ') {
    SendChar(port, character);
    return;
  }
  sides::SendForeground(port, White);
  SendChar(port, character);
  screen::ConsoleDelay(stepDelay);

  // colour + 8 unchanged: for 8 and above it is 16 or more (blink locally, no code remotely).
  sides::SendForeground(port, static_cast<std::uint8_t>(colour + 8));
  StepBack(port);
  SendChar(port, character);
  screen::ConsoleDelay(stepDelay);

  sides::SendForeground(port, colour);
  StepBack(port);
  SendChar(port, character);
  screen::ConsoleDelay(stepDelay);
}

}  // namespace input
