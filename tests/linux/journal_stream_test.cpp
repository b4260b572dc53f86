// JOURNAL_STREAM read as systemd.exec(5) gives it: "DEVICE:INODE" of the
// stream, in decimal, naming the descriptor only when fstat agrees.
#include "linux/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TEST(JournalStreamTest, NamesTheStreamOnlyWhenDeviceAndInodeAgree) {
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  struct stat info {};
  ASSERT_EQ(fstat(pipes[1], &info), 0);
  const std::string dev = std::to_string(info.st_dev), ino = std::to_string(info.st_ino);
  struct Case {
    std::string value;
    bool journal;
  };
  const Case cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(info.st_ino + 1), false},
      {std::to_string(info.st_dev + 1) + ":" + ino, false},
      {dev + ":" + ino + "x", false},
      {dev + ":" + ino + ":1", false},
      {":" + ino, false},
      {dev + ":", false},
      {"", false},
      {"-" + dev + ":" + ino, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(door::StreamIsJournal(c.value.c_str(), pipes[1]), c.journal);
  }
  EXPECT_FALSE(door::StreamIsJournal(nullptr, pipes[1]));
  EXPECT_FALSE(door::StreamIsJournal((dev + ":" + ino).c_str(), pipes[0] + 100));
  close(pipes[0]);
  close(pipes[1]);
}

}  // namespace
