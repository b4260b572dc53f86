// The door's one file reader: what it reads, what it refuses without
// blocking, its bound, a failure that sticks, and a break in its loop.
#include "text/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

using text::FileFault;
using text::FileKind;
using text::FileReader;

std::string ReadAll(FileReader& r) {
  std::string out;
  std::uint8_t b;
  while (r.Peek(b)) {
    out += static_cast<char>(b);
    r.Skip();
  }
  return out;
}

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override { text::ResetFileState(); }
  sim::ScratchDir dir;
};

// Names that are not regular files are refused before any open, so a FIFO
// with no writer or a device never holds the reader.
TEST_F(FileReaderTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path() / "sub");
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "zero");
  dir.Write("plain", std::string("a\0b\x1a", 4));
  struct Case {
    const char* name;
    FileFault fault;
    FileKind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain", FileFault::None, FileKind::Regular, std::string("a\0b\x1a", 4)},
      {"fifo", FileFault::NotRegular, FileKind::Fifo, ""},
      {"zero", FileFault::NotRegular, FileKind::CharDevice, ""},
      {"sub", FileFault::NotRegular, FileKind::Directory, ""},
      {"missing", FileFault::CannotOpen, FileKind::Regular, ""},
      {"", FileFault::CannotOpen, FileKind::Regular, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileReader r(c.name);
    EXPECT_EQ(ReadAll(r), c.bytes);
    EXPECT_EQ(r.Fault(), c.fault);
    if (c.fault == FileFault::NotRegular) {
      EXPECT_EQ(r.NotRegularKind(), c.kind);
    }
  }
  FileReader missing("missing");
  EXPECT_EQ(missing.FaultErrno(), ENOENT);
}

TEST_F(FileReaderTest, ABoundedFileMayFillItsBoundButNotGoPast) {
  for (std::uint64_t bound : {1u, 4095u, 4096u, 4097u, 10000u}) {
    SCOPED_TRACE(bound);
    dir.Write("f", std::string(bound, 'x'));
    FileReader exact("f", bound);
    EXPECT_EQ(ReadAll(exact).size(), bound);
    EXPECT_FALSE(exact.Failed());

    dir.Write("f", std::string(bound + 1, 'x'));
    FileReader over("f", bound);
    const std::string got = ReadAll(over);
    EXPECT_LE(got.size(), bound);
    EXPECT_EQ(over.Fault(), FileFault::PastBound);
  }
}

// A failure sticks: no byte comes after it, whichever way it came.
TEST_F(FileReaderTest, AFailureSticks) {
  dir.Write("f", "abcdef");
  FileReader r("f");
  std::uint8_t b = 0;
  ASSERT_TRUE(r.Peek(b));
  r.Fail();
  EXPECT_FALSE(r.Peek(b));
  EXPECT_EQ(r.Fault(), FileFault::Content);

  // A read that fails part-way through: the bytes before it and none after,
  // though later reads would succeed again.
  static int calls;
  calls = 0;
  text::InstallReadCall([](int fd, void* buf, std::size_t n) -> ssize_t {
    if (++calls == 2) {
      errno = EIO;
      return -1;
    }
    return read(fd, buf, n < 3 ? n : 3);
  });
  FileReader partWay("f");
  EXPECT_EQ(ReadAll(partWay), "abc");
  EXPECT_EQ(partWay.Fault(), FileFault::ReadFailed);
  EXPECT_EQ(partWay.FaultErrno(), EIO);
  EXPECT_FALSE(partWay.Peek(b));
  EXPECT_EQ(calls, 2);
}

// A break from the operating system ends the program from inside the read
// loop, so an endless file never keeps the door from it.
TEST_F(FileReaderTest, ABreakEndsTheProgramInTheMiddleOfAFile) {
  static int blocks;
  blocks = 0;
  text::InstallReadCall([](int, void* buf, std::size_t n) -> ssize_t {
    if (++blocks == 5) run::RequestBreak();
    std::memset(buf, 'x', n);
    return static_cast<ssize_t>(n);
  });
  dir.Write("f", "x");
  FileReader r("f");
  try {
    ReadAll(r);
    ADD_FAILURE() << "the read went on";
  } catch (const run::ProgramEnd& end) {
    EXPECT_EQ(end.code, run::ExitTimeLimit);
  }
  EXPECT_EQ(blocks, 5);
}

}  // namespace
