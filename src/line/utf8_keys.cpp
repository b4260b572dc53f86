#include "line/utf8_keys.h"

#include <string_view>

#include "text/cp437.h"
#include "text/wipe.h"

namespace line {

std::optional<std::uint8_t> Utf8KeyDecoder::Feed(std::uint8_t byte) {
  if (count_ > 0 && (byte & 0xC0) != 0x80) Reset();  // cut short: dropped, byte read afresh
  if (count_ == 0 && byte < 0x80) return byte;
  bytes_[count_++] = static_cast<char>(byte);
  char32_t ch = 0;
  const int used = text::DecodeUtf8(std::string_view(bytes_, count_), ch);
  if (used == 0) return std::nullopt;  // the rest is still to come
  Reset();
  if (used < 0) return std::nullopt;  // not a character
  const std::optional<std::uint8_t> key = text::UnicodeToCp437(ch);
  if (!key || *key < 0x80) return std::nullopt;  // none, or a control byte's glyph
  return key;
}

void Utf8KeyDecoder::Reset() {
  text::WipeBytes(bytes_, sizeof bytes_);
  count_ = 0;
}

}  // namespace line
