// The caller's line: nine operations over the installed driver, and a
// tenth that writes a run of bytes at once. On a CP437 line each is one
// driver call, but for the keys (CharReady takes the byte it finds, so that
// ReadChar has it decided: line_input.h). On a UTF-8 line WriteChar and
// WriteBlock transmit the bytes' UTF-8 form (utf8_output.h), still in one
// driver call, and the keys are decoded from UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/ansi_reading.h"

namespace line {

// The caller's port, 0-based (COM1 is 0); set once at start-up.
extern std::uint8_t CommPort;
// True when there was no carrier on CommPort at start-up; set once.
extern bool LocalMode;

// What the caller's terminal takes: CP437 bytes as they stand, or UTF-8.
// Cp437 until start-up has chosen; set once, before the dialogue.
enum class Charset : std::uint8_t { Cp437, Utf8 };
extern Charset LineCharset;
void SetLineCharset(Charset charset);

bool FossilPresent();
bool CarrierDetect(std::uint8_t port);
bool CharReady(std::uint8_t port);  // false at once, without a call, in LocalMode
// Only after CharReady answered true.
std::uint8_t ReadChar(std::uint8_t port);
void WriteChar(std::uint8_t port, std::uint8_t byte);
// The bytes in order, as WriteChar would send them one by one; one driver
// call for them all (none for no bytes). A block of a screen the local
// emulator has read may come with its reading, which a UTF-8 line's
// encoder then need not search again.
void WriteBlock(std::uint8_t port, std::string_view bytes,
                const text::AnsiReading* reading = nullptr);
bool OutputBusy(std::uint8_t port);
void SetDtr(std::uint8_t port, bool raise);
void PurgeOutput(std::uint8_t port);
void PurgeInput(std::uint8_t port);

void ResetLineState();

}  // namespace line
