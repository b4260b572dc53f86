#include "door/status_bar.h"

#include "door/config.h"
#include "input/keys.h"
#include "line/fossil.h"
#include "screen/console.h"
#include "text/short_text.h"
#include "text/text.h"

namespace door {

const std::string_view StatusBanner = "WARDEX 1.0 - password gate of this board";

namespace {

constexpr std::uint16_t Row = 25;
constexpr std::uint8_t BarBackground = 1;  // blue
constexpr std::uint8_t BannerColour = 15;  // white
constexpr std::uint8_t FieldColour = 9;    // light blue
constexpr std::uint8_t FieldAttr = BarBackground * 16 + FieldColour;
constexpr std::uint16_t TimeColumn = 68;

// "TL=", the minutes, " min" and the blanks after it.
text::Text255 TimeText(std::uint16_t minutes, std::string_view blanks) {
  text::Text255 field = "TL=";
  field += text::IntToText(minutes);
  field += " min";
  field += blanks;
  return field;
}

}  // namespace

void PutTextAt(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint8_t background,
               std::uint8_t foreground) {
  // Whole or not at all: a text that would pass column 80 is not cut.
  if (x < 1 || x > screen::ScreenColumns || y < 1 || y > screen::ScreenRows || text.empty() ||
      x + text.size() > screen::ScreenColumns + 1u) {
    return;
  }
  screen::ConsolePutCells(x, y, text, static_cast<std::uint8_t>(background * 16 + foreground));
}

void SetCellAttr(std::uint8_t x, std::uint8_t y, std::uint8_t attribute) {
  // Callers pass row 25, columns 1-80; anything else would land outside the cells.
  if (x < 1 || x > screen::ScreenColumns || y < 1 || y > screen::ScreenRows) return;
  screen::ConsolePutCellAttr(x, y, attribute);
}

void DrawStatusBar() {
  for (int column = 1; column <= screen::ScreenColumns; ++column) {
    SetCellAttr(static_cast<std::uint8_t>(column), Row, FieldAttr);
  }
  text::Text255 banner = " ";
  banner += text::PadText(StatusBanner, 55);
  PutTextAt(1, Row, banner, BarBackground, BannerColour);
  PutTextAt(55, Row, "\xB3 ANSi ", BarBackground, FieldColour);
  PutTextAt(62, Row, line::LocalMode ? "Local" : "     ", BarBackground, FieldColour);
  PutTextAt(TimeColumn, Row, TimeText(DoorConfig.TimeLimit, ""), BarBackground, FieldColour);
  // From now on each minute step of a key wait rewrites the time field.
  input::ShowMinutesLeftWith(ShowMinutesLeft);
}

void ShowMinutesLeft(std::uint16_t minutes) {
  // The blanks cover a longer text before it.
  PutTextAt(TimeColumn, Row, TimeText(minutes, "  "), BarBackground, FieldColour);
}

}  // namespace door
