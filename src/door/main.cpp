// The program's entry on Linux: the platform's clock, serial driver and
// console are installed beneath the door, the break signals are caught, and
// whatever way the door ends, the line, the terminal and its colours and
// cursor are put back as they were found before the exit code is returned.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "door/exit.h"
#include "door/startup.h"
#include "line/fossil.h"
#include "line/linux_serial.h"
#include "screen/console.h"
#include "screen/linux_console.h"
#include "timing/linux_clock.h"
#include "timing/waits.h"

int main(int argc, char** argv) {
  timing::LinuxClock clock;
  line::LinuxSerialDriver serial;  // COM1-COM4 at /dev/ttyS0-3
  screen::LinuxConsoleDevice console;
  clock.SetWatchedFds([&console] { return console.KeyFd(); },
                      [&serial] {
                        // In local mode the door does not read the line.
                        return line::LocalMode ? -1 : serial.Fd(line::CommPort);
                      });
  timing::InstallClock(&clock);
  line::InstallSerialDriver(&serial);
  screen::InstallConsoleDevice(&console);
  timing::InstallSignalHandlers();
  // The screen as the door finds it on a PC after boot: blank, light grey on
  // black (the start of the door takes its colour from the cell under the
  // cursor).
  screen::ResetConsoleState();

  const std::vector<std::string> args(argv + 1, argv + argc);
  int code = door::ExitTimeLimit;
  std::string failure;
  try {
    code = door::RunDoor(args);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unexpected failure";
  }
  serial.Restore();
  console.Restore();
  if (!failure.empty()) std::fprintf(stderr, "wardex: %s\n", failure.c_str());
  return code;
}
