#include "input/editor.h"

// Placeholder; the line editor lands with its tests.
namespace input {
ByteSet ByteRange(std::uint8_t first, std::uint8_t last) {
  ByteSet s;
  for (int b = first; b <= last; ++b) s.set(b);
  return s;
}
void InputLine(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
               std::uint8_t, std::uint8_t, ByteSet, ByteSet, text::Text255&, std::uint8_t,
               std::uint8_t) {}
void FadeEcho(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
}  // namespace input
