// The caller's line: nine operations, one driver call each.
#pragma once

#include <cstdint>

namespace line {

// The caller's port, 0-based (COM1 is 0); set once at start-up.
extern std::uint8_t CommPort;
// True when there was no carrier on CommPort at start-up; set once.
extern bool LocalMode;

bool FossilPresent();
bool CarrierDetect(std::uint8_t port);
bool CharReady(std::uint8_t port);  // false at once, without a call, in LocalMode
std::uint8_t ReadChar(std::uint8_t port);
void WriteChar(std::uint8_t port, std::uint8_t byte);
bool OutputBusy(std::uint8_t port);
void SetDtr(std::uint8_t port, bool raise);
void PurgeOutput(std::uint8_t port);
void PurgeInput(std::uint8_t port);

void ResetLineState();

}  // namespace line
