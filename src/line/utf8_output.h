// What a caller's UTF-8 terminal is sent for the door's CP437 stream. The
// encoder follows escape sequences as the door's emulator reads them, so
// that the caller's terminal draws what the operator's screen shows:
//
//   - a byte the emulator writes as a character (text, art, the echo
//     character, the field's blanks, every byte 0-255 but the controls
//     below) goes out as the UTF-8 form of that character, the form the
//     operator's mirror is sent (a blank for byte 0);
//   - the control functions the emulator acts on (BEL, BS, TAB, LF, FF,
//     CR, ESC) and the bytes of escape sequences go as they stand;
//   - a byte the emulator drops, ending the sequence it was in, goes as it
//     stands when it is ASCII (the caller's terminal reads the sequence as
//     a CP437 caller's does); a byte from 128 up goes as CAN, which ends the
//     sequence in the caller's terminal too and shows nothing there, as the
//     emulator shows nothing: no lone byte that is not UTF-8 reaches it;
//   - a clear screen (ESC [ ... J) is followed by ESC [ H, and by ESC [ 2 J
//     first unless it was that: the emulator, as the PC's ANSI driver, clears
//     the whole screen for any J and homes the cursor, where a UTF-8 (VT)
//     terminal leaves the cursor where it stood, and so draws a screen that
//     goes on from there (a move, not a position) on another row;
//   - a colour change (ESC [ ... m) that leaves the foreground or the
//     background at the terminal's default gets the PC's made explicit
//     before its m: ;37 for grey, ;40 for black (ESC [ m goes as
//     ESC [ 0;37;40 m). The PC's reset (0, or an empty parameter) is grey
//     on black, a VT terminal's is its own default colours, which on a
//     light terminal are dark on white, and a clear screen fills with
//     those. The default-colour codes 39 and 49, which the emulator
//     ignores, are made grey and black too. Codes apply in order, so the
//     colours at the end of the list are what decides; the rest of it goes
//     as it stands.
//
// No byte 0xFF is ever sent (UTF-8 has none), so a telnet line's escaping
// has nothing to double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/ansi_reading.h"

namespace line {

// A colour change's parameters (digits and ';') as they come, read as the
// emulator reads them, for what its m goes as: the m, with the PC's
// default colours first where the terminal's would stand.
class ColourChange {
 public:
  void Parameter(std::uint8_t byte);
  // "m", ";37m", ";40m", ";37;40m", or "0;37;40m" for an empty list.
  std::string_view End();

 private:
  void EndParameter();
  std::uint16_t value_ = 0;  // saturated past any colour
  bool any_ = false;
  bool defaultForeground_ = false;
  bool defaultBackground_ = false;
};

class Utf8Encoder {
 public:
  // The emulator's states, which the encoder keeps in step with.
  enum class State : std::uint8_t { Normal, AfterEscape, InSequence };

  // The bytes the terminal is sent for the byte: one to eight (three for
  // a character, eight for a clear screen's J or a colour change's m).
  std::string_view Encode(std::uint8_t byte);
  // Appends what the terminal is sent for the bytes, in order: the same as
  // Encode byte by byte, a run of characters looked up at once.
  void Encode(std::string_view bytes, std::string& out);
  // The same for a block the emulator has read, its reading kept: the runs
  // and sequences it found are not searched for again.
  void Encode(std::string_view bytes, const text::AnsiReading& reading, std::string& out);
  State CurrentState() const { return state_; }
  void Reset() { state_ = State::Normal; }

 private:
  std::string_view AsItStands(std::uint8_t byte);
  std::string_view Dropped(std::uint8_t byte);
  std::string_view ClearScreen();

  State state_ = State::Normal;
  char out_ = 0;             // a byte that goes out as one byte
  bool wholeClear_ = false;  // the parameters so far are "2"
  std::uint8_t params_ = 0;  // how many parameter bytes so far (to 2)
  ColourChange colours_;     // the parameters so far, for an m
};

}  // namespace line
