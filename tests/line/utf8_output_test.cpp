// What a UTF-8 caller is sent for the door's CP437 bytes: glyphs as UTF-8,
// controls and sequences as they stand, what the emulator drops ending the
// caller's sequence too; and the encoder's states in step with the
// emulator's over the example's art.
#include "line/utf8_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "screen/ansi.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

std::string Encoded(std::string_view bytes) {
  line::Utf8Encoder encoder;
  std::string out;
  for (char c : bytes) out += encoder.Encode(static_cast<std::uint8_t>(c));
  return out;
}

TEST(Utf8OutputTest, GlyphsControlsAndSequences) {
  struct Case {
    const char* name;
    std::string cp437;
    std::string sent;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"ASCII text", "Say the word.", "Say the word."},
      {"shades, blocks and frames", "\xB0\xB1\xB2\xDB\xC9\xCD\xBB", "░▒▓█╔═╗"},
      {"the glyphs of control bytes", "\x01\x03\x0B\x0E\x1A\x1C\x1F\x7F"s, "☺♥♂♫→∟▼⌂"s},
      {"byte 0 is a blank, 255 the no-break space", "\x00\xFF"s, " \u00A0"},
      {"the controls the emulator acts on", "\a\b\t\n\f\r", "\a\b\t\n\f\r"},
      {"a colour, then a glyph", "\x1b[0;1;33m\xDC", "\x1b[0;1;33;40m▄"},
      {"every command letter ends a sequence (J below)",
       "\x1b[1A\x1b[2B\x1b[3C\x1b[4D\x1b[5;6H\x1b[K"
       "\x1b[1;1f\x1b[s\x1b[u\xB0",
       "\x1b[1A\x1b[2B\x1b[3C\x1b[4D\x1b[5;6H\x1b[K\x1b[1;1f"
       "\x1b[s\x1b[u░"},
      {"an unknown sequence passes as it stands", "\x1b[?7h\xB0", "\x1b[?7h░"},
      {"an ESC and no [",
       "\x1b"
       "c\xB0",
       "\x1b"
       "c░"},
      {"a second ESC ends the first: [2J is text", "\x1b\x1b[2J", "\x1b\x1b[2J"},
      // The emulator clears the whole screen for any J and homes the cursor.
      {"a clear screen homes the cursor", "\x1b[2J\x1b[6C.", "\x1b[2J\x1b[H\x1b[6C."},
      {"any clear screen clears it all", "\x1b[J\x1b[0J\x1b[22J",
       "\x1b[J\x1b[2J\x1b[H\x1b[0J\x1b[2J\x1b[H\x1b[22J\x1b[2J\x1b[H"},
      {"a non-ASCII byte ending a sequence is CAN", "\x1b[1\xB0\xB0", "\x1b[1\x18░"},
      {"so is one after ESC", "\x1b\xDB\xDB", "\x1b\x18█"},
      {"a control inside a sequence ends it", "\x1b[1\r\xB0", "\x1b[1\r░"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(c.cp437), c.sent) << c.name;
}

// The PC's reset is grey on black, a VT terminal's its own default
// colours (dark on white on a light one): what a colour change leaves at
// the terminal's default is made the PC's, at the end of the list.
TEST(Utf8OutputTest, ThePcsColoursOnAVtTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[0m", "\x1b[0;37;40m"},
      {"\x1b[m", "\x1b[0;37;40m"},
      {"\x1b[00m", "\x1b[00;37;40m"},
      {"\x1b[;1m", "\x1b[;1;37;40m"},  // an empty parameter is a reset
      {"\x1b[1;m", "\x1b[1;;37;40m"},
      {"\x1b[;;m", "\x1b[;;;37;40m"},
      {"\x1b[0;31m", "\x1b[0;31;40m"},
      {"\x1b[0;44m", "\x1b[0;44;37m"},
      {"\x1b[0;1;5;31;44m", "\x1b[0;1;5;31;44m"},
      {"\x1b[31;0m", "\x1b[31;0;37;40m"},
      {"\x1b[0;7m", "\x1b[0;7;37;40m"},  // reversed: black on grey
      {"\x1b[39m", "\x1b[39;37m"},
      {"\x1b[49m", "\x1b[49;40m"},
      {"\x1b[39;49m", "\x1b[39;49;37;40m"},
      {"\x1b[39;32m", "\x1b[39;32m"},
      {"\x1b[1;33m", "\x1b[1;33m"},  // no default colour: as it stands
      {"\x1b[390m\x1b[99999m\x1b[037m", "\x1b[390m\x1b[99999m\x1b[037m"},
      // Not a colour change: no colours added.
      {"\x1b[0;5H\x1b[0K\x1b[0A", "\x1b[0;5H\x1b[0K\x1b[0A"},
      {"\x1b[0\xB0", "\x1b[0\x18"},
      {"\x1b[0J\x1b[m", "\x1b[0J\x1b[2J\x1b[H\x1b[0;37;40m"},
  };
  for (const auto& [cp437, sent] : cases) {
    EXPECT_EQ(Encoded(cp437), sent) << cp437.substr(1);
    line::Utf8Encoder block;  // a whole sequence at once
    std::string out;
    block.Encode(cp437, out);
    EXPECT_EQ(out, sent) << "as a block: " << cp437.substr(1);
  }
}

// The encoder reads sequences as the emulator does: after every byte of a
// real screen, and of the bytes that end sequences oddly, both are in the
// same state.
TEST(Utf8OutputTest, StatesFollowTheEmulator) {
  std::ifstream in(std::filesystem::path(WARDEX_SOURCE_DIR) / "examples" / "intro.ans",
                   std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  bytes += "\x1b\x1b[2J\x1b[?7h\x1b[12;5\xB0X\x1b[;;;m\x1b[99999C\x1b(B\x1b[2j";
  sim::Reset();
  screen::ConsoleInit();
  line::Utf8Encoder encoder;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    encoder.Encode(static_cast<std::uint8_t>(bytes[i]));
    screen::AnsiFeed(static_cast<std::uint8_t>(bytes[i]));
    ASSERT_EQ(static_cast<int>(encoder.CurrentState()), static_cast<int>(screen::AnsiState))
        << "after byte " << i;
  }
}

// A block is encoded as its bytes are one by one, however the blocks are
// cut: in runs of characters, a sequence's parameters, a clear screen's
// test and the chunks of the output's gathering included.
TEST(Utf8OutputTest, ABlockIsEncodedAsItsBytes) {
  std::ifstream in(std::filesystem::path(WARDEX_SOURCE_DIR) / "examples" / "intro.ans",
                   std::ios::binary);
  std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(art.empty());
  const std::string edges =
      "\x1b[2J\x1b[22J\x1b[2;2J\x1b[02J\x1b[;J\x1b[J\x1b[12\xB0\x1b\xDB\x1b\x1b[2J\a\b\t\n\f\r";
  std::string bytes = edges + art + std::string(3000, '\xDB') + edges + "\x1b[" +
                      std::string(2500, '2') + "J" + std::string(2100, ';') + "\x1b[2";
  const std::string whole = Encoded(bytes);
  for (std::size_t cut : {1u, 2u, 3u, 7u, 64u, 683u, 4096u, 100000u}) {
    SCOPED_TRACE(cut);
    line::Utf8Encoder encoder;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += cut)
      encoder.Encode(std::string_view(bytes).substr(at, cut), out);
    ASSERT_EQ(out, whole);
  }
  // Cut once at every point of the edges.
  for (std::size_t cut = 0; cut <= edges.size(); ++cut) {
    line::Utf8Encoder encoder;
    std::string out;
    encoder.Encode(std::string_view(edges).substr(0, cut), out);
    encoder.Encode(std::string_view(edges).substr(cut), out);
    ASSERT_EQ(out, Encoded(edges)) << "cut at " << cut;
  }
}

// With the emulator's reading of each block the same again; and when the
// encoder has read bytes the emulator has not (the door's own texts and
// codes), a reading that does not fit its state is not taken for its own.
TEST(Utf8OutputTest, ABlockWithTheEmulatorsReadingIsEncodedAsItsBytes) {
  std::ifstream in(std::filesystem::path(WARDEX_SOURCE_DIR) / "examples" / "intro.ans",
                   std::ios::binary);
  const std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(art.empty());
  const std::string bytes = "\x1b[2J" + art + "\x1b[2J\x1b[;2J\x1b[12\xB0\x1b\xDB\x1b\x1b[2J" +
                            std::string(5000, '\xB1') + "\x1b[" + std::string(300, ';') + "m\x1b[";
  for (const std::string prefix : {"", "\x1b", "\x1b[1", "\x1b[2"}) {
    for (std::size_t cut : {1u, 5u, 64u, 4096u, 100000u}) {
      SCOPED_TRACE(prefix.size());
      SCOPED_TRACE(cut);
      sim::Reset();
      screen::ConsoleInit();
      line::Utf8Encoder encoder;
      std::string out;
      encoder.Encode(prefix, out);  // the encoder alone
      text::AnsiReading reading;
      for (std::size_t at = 0; at < bytes.size(); at += cut) {
        const std::string_view block = std::string_view(bytes).substr(at, cut);
        screen::AnsiFeed(block, &reading);
        encoder.Encode(block, reading, out);
      }
      ASSERT_EQ(out, Encoded(prefix + bytes));
    }
  }
}

}  // namespace
