#include "line/output.h"

#include <string>

#include "screen/console.h"

// Placeholder: local halves only; the senders land with their tests.
namespace line {
const std::array<std::string_view, 16> ForegroundCodes = {};
const std::array<std::string_view, 8> BackgroundCodes = {};
void SendText(std::uint8_t, std::string_view text) { screen::ConsoleWrite(text); }
void SendLine(std::uint8_t port, std::string_view text) {
  SendText(port, std::string(text) + "\r\n");
}
void SendGotoXY(std::uint8_t, std::uint8_t x, std::uint8_t y) { screen::ConsoleGotoXY(x, y); }
void SendClearScreen(std::uint8_t) { screen::ConsoleClear(); }
void SendForeground(std::uint8_t, std::uint8_t c) { screen::ConsoleSetForeground(c); }
void SendBackground(std::uint8_t, std::uint8_t c) { screen::ConsoleSetBackground(c); }
}  // namespace line
