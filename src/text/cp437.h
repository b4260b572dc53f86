// Code page 437, the door's only character set, and Unicode: the characters
// the PC's screen shows for each byte, the glyphs of the control bytes
// included, and the way back for keys typed on a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The character a PC shows for the byte. Byte 0 gives U+0000 (the screen
// shows it as a blank), byte 255 the no-break space.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The UTF-8 form of what a terminal is sent to show the byte's cell as the
// PC shows it: the byte's character, a blank for byte 0 (a NUL would not
// move a terminal's cursor). One to three bytes.
std::string_view GlyphUtf8(std::uint8_t byte);
// The same for each byte of a run, written to out, which has room for
// three bytes a byte; returns how many it wrote.
std::size_t GlyphsUtf8(std::string_view bytes, char* out);

// The byte that shows the character, if code page 437 has it.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// Appends the character's UTF-8 form.
void AppendUtf8(std::string& out, char32_t ch);

// Decodes one UTF-8 character at the start of bytes. Returns how many bytes
// it took: 0 when bytes holds only the start of a character, -1 when the
// first byte cannot start one (a stray or over-long form).
int DecodeUtf8(std::string_view bytes, char32_t& ch);

}  // namespace text
