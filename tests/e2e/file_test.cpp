// The door's files on the built binary: WARDEX.CFG and a screen that are
// not regular files never hold the door, and a screen of any size gives way
// at once to a signal or a lost carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "check.h"
#include "door_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis kStart{3000};

using Prepare = std::function<void(const fs::path&)>;

Prepare LinkToDevZero(const std::string& name) {
  return [name](const fs::path& dir) {
    fs::remove(dir / name);
    fs::create_symlink("/dev/zero", dir / name);
  };
}

Prepare Fifo(const std::string& name) {
  return [name](const fs::path& dir) {
    fs::remove(dir / name);
    if (mkfifo((dir / name).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  };
}

// A sparse file of 1 GiB: as long to send as a real one, nothing on disk.
Prepare Huge(const std::string& name) {
  return [name](const fs::path& dir) {
    const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 1ll << 30) != 0) throw std::runtime_error("sparse file");
    close(fd);
  };
}

enum class Then {
  ErrorScreen,  // the door ends on the error screen
  Password,     // the intro shows empty; the right password is typed
  Sigterm,      // SIGTERM a second into the intro
  HangUp,       // the caller hangs up a second into the intro
};

struct FileCase {
  std::string name;
  Prepare prepare;
  Then then;
  int code;
  double maxSeconds;  // from the start, or from the signal or the hang-up
  std::string stderrHas;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class FileKinds : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileKinds, NeverHoldTheDoor) {
  WARDEX_REQUIRE_ISOLATION();
  const FileCase& c = GetParam();
  Config config;
  DoorRun run({.prepare = c.prepare, .config = config});
  std::int64_t from = 0;
  switch (c.then) {
    case Then::ErrorScreen: break;
    case Then::Password:
      ASSERT_TRUE(run.WaitCaller(FieldClear(config), kStart)) << run.Stderr();
      EXPECT_EQ(run.Caller().bytes.find('\0'), std::string::npos) << "the device was read";
      run.TypeCaller("Sesame\r");
      ASSERT_TRUE(run.WaitCaller("Welcome aboard.", Millis(6000)));
      run.TypeCaller("k");
      break;
    case Then::Sigterm:
    case Then::HangUp:
      ASSERT_TRUE(run.WaitCaller(std::string(4096, '\0'), kStart)) << "the screen is not sent";
      std::this_thread::sleep_for(Millis(1000));
      from = run.MicrosSinceStart();
      if (c.then == Then::Sigterm)
        run.Signal(SIGTERM);
      else
        run.CloseCaller();
      break;
  }
  ASSERT_EQ(run.WaitExit(Millis(static_cast<int>(c.maxSeconds * 1000) + 10000)), c.code)
      << run.Stderr();
  EXPECT_LE((run.ExitMicros() - from) / 1e6, c.maxSeconds);
  EXPECT_NE(run.Stderr().find(c.stderrHas), std::string::npos) << run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKinds,
    ::testing::Values(
        // Only a regular file is a configuration: the rest is a missing one.
        FileCase{"ConfigLinkedToDevZero", LinkToDevZero("WARDEX.CFG"), Then::ErrorScreen, 1, 4.0,
                 "File not found - WARDEX.CFG: WARDEX.CFG: a character device, not a regular file"},
        FileCase{"ConfigFifo", Fifo("WARDEX.CFG"), Then::ErrorScreen, 1, 4.0,
                 "File not found - WARDEX.CFG: WARDEX.CFG: a FIFO, not a regular file"},
        // A screen that is no regular file shows as an empty one.
        FileCase{"IntroLinkedToDevZero", LinkToDevZero("INTRO.ANS"), Then::Password, 0, 12.0, ""},
        FileCase{"IntroFifo", Fifo("INTRO.ANS"), Then::Password, 0, 12.0, ""},
        // A screen of any size gives way at once.
        FileCase{"HugeIntroSigterm", Huge("INTRO.ANS"), Then::Sigterm, 255, 1.0, ""},
        FileCase{"HugeIntroHangUp", Huge("INTRO.ANS"), Then::HangUp, 255, 1.0, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
