// Output to both sides: each sender does its remote half first (its bytes
// to the caller, one WriteBlock for them all) and its local half always.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sides {

// Code texts sent after ESC for each PC colour.
extern const std::array<std::string_view, 16> ForegroundCodes;
extern const std::array<std::string_view, 8> BackgroundCodes;

// Waits, giving up the processor, until the driver has sent what it holds
// or the carrier has dropped: as long as its bytes move, and once nothing
// has moved for 3 s what is left is purged (a transmit side held off for
// good). Before the line is let go.
void DrainOutput(std::uint8_t port);

// The bytes to the caller alone, in order, in one WriteBlock, with no test
// of the carrier (the caller has made it).
void SendBytes(std::uint8_t port, std::string_view bytes);

// A busy transmit side is waited for first, while its bytes move (5 min
// with none moving purges them); the end of the caller's minutes ends the
// call meanwhile (timing::CallDeadlineMicros, and 3 s for what is busy
// then), the line dropped.
void SendText(std::uint8_t port, std::string_view text);
void SendLine(std::uint8_t port, std::string_view text);
void SendGotoXY(std::uint8_t port, std::uint8_t x, std::uint8_t y);
void SendClearScreen(std::uint8_t port);
void SendForeground(std::uint8_t port, std::uint8_t colour);
void SendBackground(std::uint8_t port, std::uint8_t colour);

}  // namespace sides
