// The line editor: accepted and ending keys, the full field, backspace, and the fade echo.
#include "input/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/keys.h"
#include "line/fossil.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "timing/clock.h"
#include "timing/ticks.h"

namespace {

using input::ByteRange;
using screen::CellAttr;
using screen::CellChar;

constexpr std::uint8_t X = 30, Y = 12, Colour = 3;

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    screen::ConsoleInit();
    timing::InstallTickHook();
    screen::ConsoleSetWindow(1, 1, 80, 24);
  }
  // Types the keys from the caller's side and runs the dialogue's kind of field.
  std::string Type(const std::string& keys, std::uint8_t maxLength = 10, std::uint8_t echo = '*') {
    sim::CallerTypes(keys);
    text::Text255 typed;
    sim::pc.sent.clear();
    sim::pc.delays.clear();
    const int code = sim::EndCode([&] {
      input::InputLine(10, 1, X, Y, maxLength, Colour, 0, ByteRange(32, 255), ByteRange(13, 13),
                       typed, 7, echo);
    });
    EXPECT_EQ(code, sim::NoEnd);
    return typed.Str();
  }
  static std::string PadTo(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  }
  static std::size_t Count(const std::string& s, char c) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
  }
};

TEST_F(EditorTest, TypedKeysAreEchoedWithTheFade) {
  EXPECT_EQ(Type("abc\r"), "abc");
  EXPECT_EQ(sim::RowText(Y, X, X + 3), "*** ");
  for (int c = X; c < X + 3; ++c) EXPECT_EQ(CellAttr(c, Y), Colour);
  EXPECT_EQ(screen::ConsoleCursorX(), X + 3);
  // Each echo: 15, colour + 8, colour, the character each time, 20 ms after each.
  const std::string fade = "\x1b[0;1;37m*\x1b[0;1;36m\x1b[12;30H*\x1b[0;36m\x1b[12;30H*";
  EXPECT_EQ(sim::SentBytes().substr(0, 20), "\x1b[12;30H\x1b[0;36m\x1b[40m");
  EXPECT_EQ(sim::SentBytes().substr(20, fade.size()), fade);
  EXPECT_EQ(sim::pc.delays.size(), 9u);
  for (const auto& d : sim::pc.delays) EXPECT_EQ(d.second, 20u);
  // The typed letters show nowhere.
  EXPECT_EQ(sim::SentBytes().find_first_of("abc"), std::string::npos);
  EXPECT_EQ(sim::RowText(Y).find_first_of("abc"), std::string::npos);
}

TEST_F(EditorTest, FullFieldReplacesTheLastCharacterSilently) {
  EXPECT_EQ(Type("abcdefghijkl\r"), "abcdefghil");
  EXPECT_EQ(Count(sim::WithoutCodes(sim::SentBytes()), '*'), 30u);  // ten echoes
  EXPECT_EQ(sim::RowText(Y, X, X + 10), "********** ");

  EXPECT_EQ(Type("abc\r", 0), "");
  EXPECT_TRUE(sim::WithoutCodes(sim::SentBytes()).empty());
}

TEST_F(EditorTest, BackspaceErasesTheLastCell) {
  // On an empty text nothing is sent.
  EXPECT_EQ(Type("\b\r"), "");
  EXPECT_EQ(sim::SentBytes(), "\x1b[12;30H\x1b[0;36m\x1b[40m");

  SetUp();
  screen::ConsoleAttr = 0x40;  // the field's background must not come from here
  EXPECT_EQ(Type("abc\b\r"), "ab");
  EXPECT_EQ(sim::RowText(Y, X, X + 2), "** ");
  EXPECT_EQ(CellAttr(X + 2, Y), 0x07);  // erase colour 7 on black
  EXPECT_EQ(screen::ConsoleCursorX(), X + 2);
  EXPECT_EQ(screen::ConsoleCursorY(), Y);
  EXPECT_EQ(screen::ConsoleAttr, Colour);
  const std::string sent = sim::SentBytes();
  EXPECT_EQ(sent.substr(sent.size() - 31), "\x1b[12;32H\x1b[0;37m \x1b[12;32H\x1b[0;36m");
}

TEST_F(EditorTest, WhichKeysAreTyped) {
  struct Case {
    const char* name;
    std::string keys;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"control bytes are ignored", std::string("\x01\t\x1b\x1f", 4) + "\r", ""},
      {"an extended key's 0 is ignored", std::string("\0;x\r", 4), "x"},
      {"a blank is typed and echoed", " \r", " "},
      {"the top byte is typed", "\xff\r", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Type(c.keys), c.text);
    EXPECT_EQ(sim::RowText(Y, X, X + 1),
              std::string(c.text.size(), '*') + std::string(2 - c.text.size(), ' '));
  }
}

// The keys as clients send them: Backspace as DEL or Ctrl-H, Enter as CR,
// CR LF or CR NUL, in one read or with its tail a little later; and a
// terminal's cursor report, which is no key. After the field, the next key
// the door takes: the rest of an Enter must not be one. The times are the
// caller's; each echo holds the door for 60 ms, so a CR typed at 500 ms
// finds the door waiting for it.
TEST_F(EditorTest, KeysAsClientsSendThem) {
  struct Piece {
    std::string bytes;
    std::uint64_t atMs;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string text;
    int next;  // the key after the field; 'z' when nothing came before it
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"DEL erases the last character", {{"abc\x7f\r", 0}}, "ab", 'z'},
      {"Ctrl-H erases it too", {{"abc\b\r", 0}}, "ab", 'z'},
      {"DEL on an empty field does nothing",
       {{"\x7f"
         "a\r",
         0}},
       "a",
       'z'},
      {"CR LF is one Enter", {{"ab\r\n", 0}}, "ab", 'z'},
      {"CR NUL is one Enter", {{"ab\r" + nul, 0}}, "ab", 'z'},
      {"CR, then LF 30 ms later, is one Enter", {{"ab", 0}, {"\r", 500}, {"\n", 530}}, "ab", 'z'},
      {"CR, then NUL 50 ms later, is one Enter", {{"ab", 0}, {"\r", 500}, {nul, 550}}, "ab", 'z'},
      {"a LF 60 ms after Enter is a key", {{"ab", 0}, {"\r", 500}, {"\n", 560}}, "ab", '\n'},
      {"a LF alone 200 ms after Enter is a key", {{"ab", 0}, {"\r", 500}, {"\n", 700}}, "ab", '\n'},
      {"only one LF goes with an Enter", {{"ab\r\n\n", 0}}, "ab", '\n'},
      {"a second Enter is a key", {{"ab\r\r", 0}}, "ab", '\r'},
      {"a cursor report is no key", {{"a\x1b[12;40Rb\r", 0}}, "ab", 'z'},
      {"a report cut across reads is none either",
       {{"a", 0}, {"\x1b[1", 200}, {"2;4Rb\r", 220}},
       "ab",
       'z'},
      {"a report whose ESC came long before is none either",
       {{"a", 0}, {"\x1b", 200}, {"[1;2Rb\r", 300}},
       "ab",
       'z'},
      {"an ESC with nothing behind it is a key", {{"ab\r", 0}, {"\x1b", 800}}, "ab", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    text::Text255 typed;
    for (const Piece& p : c.pieces) sim::CallerTypes(p.bytes, p.atMs);
    sim::CallerTypes("z", 1000);
    int next = -1;
    EXPECT_EQ(sim::EndCode([&] {
                input::InputLine(10, 1, X, Y, 10, Colour, 0, ByteRange(32, 255), ByteRange(13, 13),
                                 typed, 7, '*');
                next = input::GetKeyTimed(1, 10);
              }),
              sim::NoEnd);
    EXPECT_EQ(typed.Str(), c.text);
    EXPECT_EQ(sim::RowText(Y, X, X + 7), PadTo(std::string(c.text.size(), '*'), 8));
    EXPECT_EQ(next, c.next);
  }
}

// The field ends when its CR arrives, whatever the client sends after it:
// nothing waits for the rest of the Enter.
TEST_F(EditorTest, TheFieldEndsWhenTheCrArrives) {
  const std::string nul(1, '\0');
  for (const std::string& enter : {std::string("\r"), std::string("\r\n"), "\r" + nul}) {
    SCOPED_TRACE(::testing::PrintToString(enter));
    SetUp();
    text::Text255 typed;
    sim::CallerTypes("ab", 0);
    sim::CallerTypes(enter, 500);
    input::InputLine(10, 1, X, Y, 10, Colour, 0, ByteRange(32, 255), ByteRange(13, 13), typed, 7,
                     '*');
    EXPECT_EQ(typed.Str(), "ab");
    EXPECT_EQ(timing::TheClock().NowMicros(), 500'000u);
  }
}

TEST_F(EditorTest, EndingKeysAreTestedFirst) {
  // Backspace and an accepted key both end the input when they are ending keys.
  for (char end : {'\b', 'q'}) {
    SetUp();
    sim::CallerTypes(std::string("ab") + end + "z");
    text::Text255 typed;
    input::InputLine(10, 1, X, Y, 10, Colour, 0, ByteRange(32, 255),
                     ByteRange(8, 8) | ByteRange('q', 'q'), typed, 7, '*');
    EXPECT_EQ(typed.Str(), "ab");
    EXPECT_EQ(sim::pc.callerBytes.size(), 1u);
  }
}

TEST_F(EditorTest, FadeStepsColoursAndTimes) {
  struct Case {
    std::uint8_t colour, delay;
    std::string bytes;
    std::uint8_t finalAttr;
  };
  const Case cases[] = {
      {3, 20, "\x1b[0;1;37m#\x1b[0;1;36m\x1b[5;5H#\x1b[0;36m\x1b[5;5H#", 0x03},
      // 9 + 8 is 17: no code is sent for it; locally it blinks.
      {9, 40, "\x1b[0;1;37m#\x1b[5;5H#\x1b[0;1;34m\x1b[5;5H#", 0x09},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.colour});
    SetUp();
    screen::ConsoleGotoXY(5, 5);
    std::vector<std::uint8_t> attrs;  // the attributes the cell showed, in turn
    sim::pc.onShow = [&] {
      if (CellChar(5, 5) == '#' && (attrs.empty() || attrs.back() != CellAttr(5, 5)))
        attrs.push_back(CellAttr(5, 5));
    };
    input::FadeEcho(0, '#', c.colour, c.delay);
    EXPECT_EQ(sim::SentBytes(), c.bytes);
    const std::uint8_t middle =
        static_cast<std::uint8_t>((c.colour + 8) & 15) | (c.colour + 8 > 15 ? 0x80 : 0);
    EXPECT_EQ(attrs, (std::vector<std::uint8_t>{15, middle, c.finalAttr}));
    // The three writes of the character, one step apart, from the call log.
    std::vector<std::uint64_t> times;
    for (const sim::Sent& s : sim::pc.sent)
      if (s.byte == '#') times.push_back(s.us);
    const std::uint64_t step = c.delay * 1000u;
    EXPECT_EQ(times, (std::vector<std::uint64_t>{0, step, 2 * step}));
    EXPECT_EQ(sim::pc.now, 3 * step);
    EXPECT_EQ(screen::ConsoleCursorX(), 6);
    EXPECT_EQ(screen::ConsoleAttr, c.finalAttr);
  }
}

TEST_F(EditorTest, BlankEchoIsOnePlainWrite) {
  screen::ConsoleGotoXY(5, 5);
  input::FadeEcho(0, ' ', 3, 20);
  EXPECT_EQ(sim::SentBytes(), " ");
  EXPECT_TRUE(sim::pc.delays.empty());
  EXPECT_EQ(screen::ConsoleAttr, 0x07);
  EXPECT_EQ(Type("ab\r", 10, ' '), "ab");
  EXPECT_EQ(sim::SentBytes(), "\x1b[12;30H\x1b[0;36m\x1b[40m  ");
}

}  // namespace
