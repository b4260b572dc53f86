// The device beneath the local console: it shows the console's cells, rings
// the bell and gives keys. The console module owns the cells; after every
// console operation it hands the device the range of cells that changed
// and where the cursor stands. The Linux device mirrors them onto the
// terminal; the simulated PC keeps them and scripts the keyboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int CellBytes = ScreenColumns * ScreenRows * 2;

// The index (0-1999) of the cell at a 1-based screen column and row; its
// character is at byte index x 2, its attribute at the byte after it.
inline constexpr int CellIndex(int column, int row) {
  return (row - 1) * ScreenColumns + (column - 1);
}

struct ConsoleView {
  const std::uint8_t* cells;  // CellBytes bytes: character, attribute, ...
  int firstChanged;           // cell index (0-1999) of the first changed cell, -1 if none
  int lastChanged;            // cell index of the last changed cell
  int cursorColumn;           // 1-based screen column; 81 after the last column
  int cursorRow;              // 1-based screen row
  bool cursorVisible;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual void Show(const ConsoleView& view) = 0;
  virtual void Bell() = 0;
  // PC key codes: CP437 bytes; an extended key is 0, then its scan code.
  virtual bool KeyWaiting() = 0;
  virtual std::uint8_t ReadKey() = 0;  // waits for a key
  // Takes the next waiting key when it is the break key (3) and answers
  // true; leaves any other key waiting. A device without keys has none.
  virtual bool TakeBreakKey() { return false; }
  // True once the device will never show cells again (no screen, or one
  // gone for good): the console may then leave cells it draws in a batch
  // unwritten, keeping only the cursor (console.h).
  virtual bool Headless() const { return false; }
};

void InstallConsoleDevice(ConsoleDevice* device);
ConsoleDevice& TheConsoleDevice();

// The same terminal as plain lines, for the commands that serve no call
// (--hash-password): lines read from its input, typed with the echo off
// where it is a terminal, and text written to its output and its error
// stream. The Linux one is stdin, stdout and stderr.
class PromptDevice {
 public:
  enum class Got { Line, Nothing, TooLong, Failed };

  virtual ~PromptDevice() = default;
  virtual bool InputIsTerminal() = 0;
  // One line without its LF into bytes (capacity bytes at most: a longer
  // line is TooLong); a last line without LF counts, none at all is
  // Nothing. No byte past the line is taken. Failed with the reason in why.
  virtual Got ReadLine(char* bytes, std::size_t capacity, std::size_t& length,
                       std::string& why) = 0;
  // The terminal's echo off (Enter still starts a new line) until EchoBack,
  // or until a signal ends the program: it is put back first. False with
  // the reason in why.
  virtual bool EchoOff(std::string& why) = 0;
  // dropTyped: what was typed and not yet read is thrown away (the rest of
  // a line too long stays out of the shell's next command).
  virtual void EchoBack(bool dropTyped) = 0;
  virtual bool WriteOut(std::string_view text, std::string& why) = 0;
  virtual bool WriteError(std::string_view text) = 0;
};

}  // namespace screen
