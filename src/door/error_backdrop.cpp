// The error screen's backdrop: the word ERROR in block letters above a pair
// of rules, with the message line between them.
//
// The picture is drawn below as it shows, one row of 80 cells per line: the
// first string of a row holds its characters as the glyphs themselves (this
// file is UTF-8; each glyph stands for its CP437 byte, see GlyphToCp437),
// the second string its colours, one letter per cell (see ColourToAttr).
// The table is built from them when the program is compiled; a row that is
// not exactly 80 cells, or a glyph or colour letter with no entry, stops the
// build. Rows 26 to 100 of the image are never shown and are white-on-black
// blanks.
#include <cstddef>
#include <string_view>

#include "door/error_screen.h"

namespace door {

namespace {

struct PictureRow {
  std::u8string_view glyphs;
  std::string_view colours;
};

constexpr int PictureColumns = 80;
constexpr int PictureRows = 25;
constexpr int ImageRows = 100;
constexpr std::size_t CellDataBytes = PictureColumns * ImageRows * 2;
constexpr std::uint8_t BlankAttr = 0x0F;  // white on black

// Colours: foreground + 16 x background.
//   .  white on black, where nothing is drawn
//   W  white             w  light grey        d  dark grey
//   x  dark grey on red  r  red
//   L  black on light grey: blanks that are part of a letter (row 5)
constexpr std::uint8_t ColourToAttr(char letter) {
  switch (letter) {
    case '.': return BlankAttr;
    case 'W': return 0x0F;
    case 'w': return 0x07;
    case 'd': return 0x08;
    case 'L': return 0x70;
    case 'x': return 0x48;
    case 'r': return 0x04;
  }
  throw "colour letter without an attribute";
}

// The glyphs the picture may use, as Unicode code points, and their bytes.
constexpr std::uint8_t GlyphToCp437(char32_t glyph) {
  switch (glyph) {
    case U'░': return 176;
    case U'▒': return 177;
    case U'▓': return 178;
    case U'█': return 219;
    case U'▄': return 220;
    case U'▀': return 223;
    case U'■': return 254;
    case U'─': return 196;
    case U'·': return 250;
  }
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<std::uint8_t>(glyph);
  throw "glyph without a CP437 byte";
}

// Reads one UTF-8 character from s at i and moves i past it.
constexpr char32_t NextGlyph(std::u8string_view s, std::size_t& i) {
  const char8_t lead = s[i++];
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t glyph = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    glyph = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    glyph = lead & 0x0F;
  } else {
    throw "glyph outside the picture's range";
  }
  for (; more > 0; --more) {
    if (i >= s.size() || (s[i] & 0xC0) != 0x80) throw "broken UTF-8 in the picture";
    glyph = (glyph << 6) | (s[i++] & 0x3F);
  }
  return glyph;
}

// clang-format off
constexpr PictureRow Picture[PictureRows] = {
    //           1         2         3         4         5         6         7         8
    //  12345678901234567890123456789012345678901234567890123456789012345678901234567890
    {u8"                                                                                ",  // 1
       "................................................................................"},
    {u8"                                                                                ",  // 2
       "................................................................................"},
    {u8"        ▄▄▄▄▄▄▄▄▄▄   ▄▄▄▄▄▄▄▄▄    ▄▄▄▄▄▄▄▄▄     ▄▄▄▄▄▄▄▄    ▄▄▄▄▄▄▄▄▄           ",  // 3
       "........WWWWWWWWWW...WWWWWWWWW....WWWWWWWWW.....WWWWWWWW....WWWWWWWWW..........."},
    {u8"        ██▀▀▀▀▀▀▀▀   ██▀▀▀▀▀▀██   ██▀▀▀▀▀▀██   ██▀▀▀▀▀▀██   ██▀▀▀▀▀▀██          ",  // 4
       "........WWWWWWWWWW...WWWWWWWWWW...WWWWWWWWWW...WWWWWWWWWW...WWWWWWWWWW.........."},
    {u8"                                                                                ",  // 5: the strokes are the L blanks
       "........LL...........LL......LL...LL......LL...LL......LL...LL......LL.........."},
    {u8"        ██▄▄▄▄▄▄     ██▄▄▄▄▄▄█▀   ██▄▄▄▄▄▄█▀   ██      ██   ██▄▄▄▄▄▄█▀          ",  // 6
       "........wwwwwwww.....wwwwwwwwww...wwwwwwwwww...ww......ww...wwwwwwwwww.........."},
    {u8"        ▓▓▀▀▀▀▀▀     ▓▓▀▀▀▓▓▄     ▓▓▀▀▀▓▓▄     ▓▓      ▓▓   ▓▓▀▀▀▓▓▄            ",  // 7
       "........xxdddddd.....xxdddxxd.....xxdddxxd.....xx......xx...xxdddxxd............"},
    {u8"        ▒▒           ▒▒    ▀▒▒▄   ▒▒    ▀▒▒▄   ▒▒      ▒▒   ▒▒    ▀▒▒▄          ",  // 8
       "........xx...........xx....rxxr...xx....rxxr...xx......xx...xx....rxxr.........."},
    {u8"        ░░▄▄▄▄▄▄▄▄   ░░      ░░▄  ░░      ░░▄  ░░▄▄▄▄▄▄░░   ░░      ░░▄         ",  // 9
       "........xxrrrrrrrr...xx......xxr..xx......xxr..xxrrrrrrxx...xx......xxr........."},
    {u8"        ▀▀▀▀▀▀▀▀▀▀   ▀▀       ▀▀  ▀▀       ▀▀   ▀▀▀▀▀▀▀▀    ▀▀       ▀▀         ",  // 10
       "........rrrrrrrrrr...rr.......rr..rr.......rr...rrrrrrrr....rr.......rr........."},
    {u8"                                                                                ",  // 11
       "................................................................................"},
    {u8"                                                                                ",  // 12
       "................................................................................"},
    {u8"·-────────────────────────────────────────────────────────────────────────────-·",  // 13
       "dwddddddddddddwwwwwwwwwwwwWWWWWWWWWWWWWWWWWWWWWWWWWWWWwwwwwwwwwwwwddddddddddddwd"},
    {u8"                                                                                ",  // 14
       "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},
    {u8"·-────────────────────────────────────────────────────────────────────────────-·",  // 15
       "dwddddddddddddwwwwwwwwwwwwWWWWWWWWWWWWWWWWWWWWWWWWWWWWwwwwwwwwwwwwddddddddddddwd"},
    {u8"                                                                                ",  // 16
       "................................................................................"},
    {u8"                                                                                ",  // 17
       "................................................................................"},
    {u8"                                                                                ",  // 18
       "................................................................................"},
    {u8"                                                                                ",  // 19
       "................................................................................"},
    {u8"                                                                                ",  // 20
       "................................................................................"},
    {u8"                                                                                ",  // 21
       "................................................................................"},
    {u8"                                                                                ",  // 22
       "................................................................................"},
    {u8"                                                                                ",  // 23
       "................................................................................"},
    {u8"                                                                                ",  // 24
       "................................................................................"},
    {u8"                                                                                ",  // 25
       "................................................................................"},
};
// clang-format on

constexpr std::array<std::uint8_t, ErrorBackdropSize> BuildBackdrop() {
  std::array<std::uint8_t, ErrorBackdropSize> image{};
  image[0] = PictureColumns;
  image[1] = 0;
  image[2] = ImageRows;
  image[3] = 0;
  image[4] = CellDataBytes & 0xFF;
  image[5] = CellDataBytes >> 8;
  std::size_t at = 6;
  for (const PictureRow& row : Picture) {
    if (row.colours.size() != PictureColumns) throw "colour row not 80 letters wide";
    std::size_t i = 0;
    for (int column = 0; column < PictureColumns; ++column) {
      if (i >= row.glyphs.size()) throw "picture row narrower than 80 cells";
      image[at++] = GlyphToCp437(NextGlyph(row.glyphs, i));
      image[at++] = ColourToAttr(row.colours[column]);
    }
    if (i != row.glyphs.size()) throw "picture row wider than 80 cells";
  }
  while (at < image.size()) {
    image[at++] = ' ';
    image[at++] = BlankAttr;
  }
  return image;
}

}  // namespace

constinit const std::array<std::uint8_t, ErrorBackdropSize> ErrorBackdrop = BuildBackdrop();

}  // namespace door
