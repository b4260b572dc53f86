#include "door/error_screen.h"
#include "door/startup.h"
#include "line/fossil.h"

// Placeholder; the command line lands with its tests.
namespace door {
void ReadCommandLine() {
  line::CommPort = 0;
  line::LocalMode = !line::CarrierDetect(line::CommPort);
}
}  // namespace door
