// The file display a block at a time on each Linux line kind: what reaches
// the far end of a socket or a pty, with telnet and without, on either
// character set, is the display's bytes as the byte-at-a-time reference
// makes them: each byte, or its UTF-8 form, in order, a telnet line's 0xFF
// doubled. The screens are the art collection when it is there, the
// example's and a screen of every byte and sequence always.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/fossil.h"
#include "line/utf8_output.h"
#include "linux/linux_clock.h"
#include "linux/socket_line.h"
#include "linux/tty_line.h"
#include "linux/waits.h"
#include "run/exit.h"
#include "screen/console.h"
#include "sides/ansi_file.h"
#include "sides/output.h"
#include "sim/art_files.h"
#include "sim/sim_pc.h"
#include "timing/clock.h"
#include "timing/ticks.h"

namespace {

namespace fs = std::filesystem;
using sim::Passed;
using sim::ReadAll;
using sim::ScreensUnder;

constexpr std::uint8_t Port = 1;

std::vector<fs::path> Screens(const sim::ScratchDir& dir) {
  std::vector<fs::path> files;
  for (const fs::path& root :
       {fs::path(WARDEX_SOURCE_DIR) / "examples", fs::path(WARDEX_ANSI_ART_DIR)}) {
    // The collection is no part of the clone: without it the test fails,
    // rather than pass having seen only the example's screens.
    if (!fs::is_directory(root)) {
      ADD_FAILURE() << "no ANSI art at " << root << " (the collection beside the source tree)";
      continue;
    }
    const std::vector<fs::path> under = ScreensUnder(root);
    files.insert(files.end(), under.begin(), under.end());
  }
  std::sort(files.begin(), files.end());
  std::string every;
  for (int round = 0; round < 80; ++round)
    for (int b = 0; b < 256; ++b)
      if (b != 0x1a) every += static_cast<char>(b);
  every += "\x1b[2J\x1b[1;44m\xff\xff\x1b[2;2J\x1b[12\xb0\x1b\xdb\x1b[";
  dir.Write("every.ans", every);
  files.push_back(dir.Path() / "every.ans");
  return files;
}

// The far end's side of the line, read on a thread until it is closed.
class FarEnd {
 public:
  explicit FarEnd(int fd) : fd_(fd), thread_([this] { Read(); }) {}
  ~FarEnd() { Stop(); }
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void Read() {
    char buffer[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      if (ready == 0 && stop_) return;
      if (ready <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (stop_) return;
        continue;
      }
      got_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

struct Kind {
  const char* name;
  bool pty;
  bool telnet;
};

void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.name;
}

class LineBlocksTest : public ::testing::TestWithParam<Kind> {};

TEST_P(LineBlocksTest, FarEndGetsTheBytesOfTheByteAtATimeDisplay) {
  const Kind kind = GetParam();
  sim::ScratchDir dir;
  const std::vector<fs::path> files = Screens(dir);
  for (line::Charset charset : {line::Charset::Cp437, line::Charset::Utf8}) {
    SCOPED_TRACE(charset == line::Charset::Utf8 ? "UTF-8" : "CP437");
    // The reference: the display's bytes one by one, as the line's
    // encoder and telnet take them.
    line::Utf8Encoder encoder;
    std::string want;
    for (const fs::path& f : files) {
      for (char c : Passed(ReadAll(f))) {
        const std::string_view form = charset == line::Charset::Utf8
                                          ? encoder.Encode(static_cast<std::uint8_t>(c))
                                          : std::string_view(&c, 1);
        for (char b : form) {
          want += b;
          if (kind.telnet && b == '\xff') want += b;
        }
      }
    }

    sim::Reset();
    run::ResetExitState();
    timing::ResetTickState();
    timing::LinuxClock clock;
    timing::InstallClock(&clock);
    screen::ConsoleInit();
    screen::ConsoleSetWindow(1, 1, 80, 24);
    int near = -1, far = -1;
    std::string failure;
    std::unique_ptr<line::FdLine> line;
    const line::FdLine::Settings settings{.port = Port, .telnet = kind.telnet};
    if (kind.pty) {
      far = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(far, 0);
      ASSERT_EQ(grantpt(far), 0);
      ASSERT_EQ(unlockpt(far), 0);
      line = line::TtyLine::Open(ptsname(far), settings, failure);
    } else {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      near = fds[0];
      far = fds[1];
      line = line::SocketLine::Adopt(near, settings, failure);
    }
    ASSERT_NE(line, nullptr) << failure;
    line::InstallSerialDriver(line.get());
    line::SetLineCharset(charset);
    FarEnd reader(far);
    for (const fs::path& f : files) sides::ShowAnsiFile(Port, f.string());
    sides::DrainOutput(Port);
    line->Restore();
    // The last bytes have been handed to the kernel: the reader takes them.
    timing::PollOrBreak(nullptr, 0, 100000);
    const std::string got = reader.Stop();
    line.reset();
    sim::Reset();
    if (near >= 0) close(near);
    close(far);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(got == want) << "first difference at "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                    got.begin();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineBlocksTest,
                         ::testing::Values(Kind{"Socket", false, false},
                                           Kind{"SocketTelnet", false, true},
                                           Kind{"Pty", true, false}, Kind{"PtyTelnet", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
