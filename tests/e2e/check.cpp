/*
 * Replays recorded terminal bytes into screen models and checks what they show. A captured stream
 * is fed into a fresh model, and the picture checks then compare cells or row text and return a
 * gtest result naming the first mismatch. Waiting is done by taking a new copy of the stream and
 * drawing it again until a predicate holds. The shell helpers run and quote commands, and captured
 * pane text becomes a model the same checks can read.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace e2e {

TermModel RenderConsole(const Stream& console, int columns, int rows) {
  TermModel model(columns, rows, TermModel::Encoding::Utf8);
  model.Feed(console.bytes);
  return model;
}

TermModel RenderCaller(const Stream& caller) {
  TermModel model(80, 25, TermModel::Encoding::Cp437);
  model.Feed(caller.bytes);
  return model;
}

bool WaitConsoleScreen(DoorRun& run, const std::function<bool(const TermModel&)>& test,
                       Millis timeout, int columns, int rows) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (test(RenderConsole(run.Console(), columns, rows))) return true;
    // The test runs before this check, so even a zero timeout gives the screen one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Millis(20));
  }
}

::testing::AssertionResult SamePicture(const TermModel& a, const TermModel& b, int firstRow,
                                       int lastRow) {
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const sim::TermCell& x = a.At(col, row);
      const sim::TermCell& y = b.At(col, row);
      // A space shows no foreground, so its other attribute bits are ignored: blanks with 0x1F and
      // 0x19 match, as both give 0x10 under 0x70, while a letter with those two differs.
      bool same = x.ch == y.ch && (x.attr & 0x70) == (y.attr & 0x70) &&
                  (x.ch == U' ' || (x.attr & 0x8F) == (y.attr & 0x8F));
      if (!same)
        return ::testing::AssertionFailure()
               << "row " << row << " column " << col << " differs: '" << a.Text(row, col, col)
               << "' attr " << int(x.attr) << " against '" << b.Text(row, col, col) << "' attr "
               << int(y.attr) << "\n  row shows: [" << a.Text(row, 1, 80) << "]\n  against:   ["
               << b.Text(row, 1, 80) << "]";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StatusBarShown(const TermModel& s, bool local, int minutes) {
  std::string tl = "TL=" + std::to_string(minutes) + " min";
  std::string text = s.Text(25, 1, 80);
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "\n  row 25: [" << text << "]";
  };
  if (s.Text(25, 1, 7) != " WARDEX") return fail("no banner \" WARDEX\" at column 1");
  if (s.Text(25, 55, 61) != "\u2502 ANSi ") return fail("no \"│ ANSi \" at column 55");
  if (s.Text(25, 62, 66) != (local ? "Local" : "     ")) return fail("wrong local field at 62");
  // The last column is inclusive: "TL=5 min" has 8 characters and so fills columns 68 to 75.
  if (s.Text(25, 68, 67 + static_cast<int>(tl.size())) != tl) return fail("no " + tl + " at 68");
  for (int col = 1; col <= 80; ++col) {
    int want = col <= 54 ? 0x1F : 0x19;
    const sim::TermCell& cell = s.At(col, 25);
    bool ok = (cell.attr & 0x70) == (want & 0x70) &&
              (cell.ch == U' ' || (cell.attr & 0x0F) == (want & 0x0F));
    if (!ok) return fail("column " + std::to_string(col) + " attr " + std::to_string(cell.attr));
  }
  return ::testing::AssertionSuccess();
}

bool SameTermios(const termios& a, const termios& b) {
  // Compared member by member, so padding inside the struct cannot make equal settings differ.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string FieldClear(const Config& c) {
  // Row comes before column: inputY 12 and inputX 5 give ESC[12;5H and then the blanks.
  return "\x1b[" + std::to_string(c.inputY) + ";" + std::to_string(c.inputX) + "H" +
         std::string(10, ' ');
}

bool Shows(const TermModel& screen, const std::string& text) {
  for (int row = 1; row <= screen.Rows(); ++row)
    if (screen.Text(row).find(text) != std::string::npos) return true;
  return false;
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

bool Have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // Appending by length keeps zero bytes in the output.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TermModel PaneModel(const std::string& captured, int columns, int rows) {
  TermModel shown(columns, rows, TermModel::Encoding::Utf8);
  std::istringstream lines(captured);
  std::string text;
  // Each line is placed by a cursor move, so a short line does not shift those below it.
  for (int row = 1; row <= rows && std::getline(lines, text); ++row)
    shown.Feed("\x1b[" + std::to_string(row) + ";1H" + text);
  return shown;
}

}  // namespace e2e
