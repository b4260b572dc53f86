// What the e2e tests look at: the pictures both terminals show, the status
// bar, the terminal settings, and waits on a rendered screen.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <string>

#include "door_run.h"
#include "sim/term_model.h"

namespace e2e {

using sim::TermModel;

#define WARDEX_REQUIRE_ISOLATION()                                              \
  do {                                                                          \
    if (std::string why = ::e2e::DoorRun::IsolationUnavailable(); !why.empty()) \
      GTEST_SKIP() << "needs a private /dev for the caller's line: " << why;    \
  } while (0)

// The operator's terminal as the door's console bytes draw it.
TermModel RenderConsole(const Stream& console, int columns = 80, int rows = 25);
// The caller's ANSI terminal (CP437) as the line bytes draw it.
TermModel RenderCaller(const Stream& caller);

// Waits until the rendered console satisfies the test, re-rendering as bytes come.
bool WaitConsoleScreen(DoorRun& run, const std::function<bool(const TermModel&)>& test,
                       Millis timeout, int columns = 80, int rows = 25);

// Rows first..last, columns 1-80, show the same picture on both: the same
// characters, the same colour on every non-blank cell, the same background.
::testing::AssertionResult SamePicture(const TermModel& a, const TermModel& b, int firstRow,
                                       int lastRow);

// Row 25 is the door's status bar: banner white on blue, the rest light blue
// on blue, "│ ANSi " at 55, "Local" or blanks at 62, "TL=<minutes> min" at 68.
::testing::AssertionResult StatusBarShown(const TermModel& screen, bool local, int minutes);

bool SameTermios(const termios& a, const termios& b);

// Byte offset of the first field clearing the dialogue makes: the cursor to
// the field and ten blanks. The door then waits for the first try.
std::string FieldClear(const Config& config);

// Some row of the screen holds the text.
bool Shows(const TermModel& screen, const std::string& text);

int Count(const std::string& haystack, const std::string& needle);

// A program of that name is on PATH.
bool Have(const char* tool);
// What the shell command writes on stdout.
std::string Output(const std::string& command);
// The text quoted for sh.
std::string Quote(const std::string& s);
// A tmux pane as `capture-pane -p -e -N` gives it, drawn on a UTF-8 model.
TermModel PaneModel(const std::string& captured, int columns, int rows);

}  // namespace e2e
