// The node locks over real files: one holder at a time, let go when the
// holder goes, a removed file made anew, and what is no lock at all.
#include "linux/node_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Outcome = door::NodeLocks::Outcome;

class NodeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wardex-nodes-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome Take(door::NodeLocks& locks, int node) {
    std::string fault;
    const Outcome outcome = locks.Take(node, fault);
    EXPECT_EQ(fault.empty(), outcome != Outcome::Fault) << fault;
    return outcome;
  }

  fs::path dir;
};

TEST_F(NodeLockTest, OneHolderAtATimeUntilItGoes) {
  std::optional<door::NodeLocks> first(std::in_place, dir.string());
  door::NodeLocks second(dir.string());
  EXPECT_EQ(Take(*first, 1), Outcome::Taken);
  EXPECT_EQ(Take(second, 1), Outcome::Busy);
  EXPECT_EQ(Take(second, 2), Outcome::Taken);
  first.reset();
  EXPECT_EQ(Take(second, 1), Outcome::Taken);
  EXPECT_TRUE(fs::exists(dir / "node-1.lock"));
}

// A process that holds a node and is killed leaves it free at once: the
// kernel drops the lock with the process, whatever its end.
TEST_F(NodeLockTest, AKilledHoldersNodeIsFreeAtOnce) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    door::NodeLocks locks(dir.string());
    std::string fault;
    const char taken = locks.Take(3, fault) == Outcome::Taken ? 'y' : 'n';
    (void)!write(ready[1], &taken, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  EXPECT_EQ(taken, 'y');
  door::NodeLocks locks(dir.string());
  EXPECT_EQ(Take(locks, 3), Outcome::Busy);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Take(locks, 3), Outcome::Taken);
}

TEST_F(NodeLockTest, WhatIsNoLockIsAFault) {
  struct Case {
    const char* what;
    std::string directory;
    std::string fault;  // the start of it
  };
  fs::create_symlink("/dev/null", dir / "node-1.lock");
  const Case cases[] = {
      {"no runtime directory", "", "no runtime directory ($RUNTIME_DIRECTORY is not set"},
      {"a directory that is not there", (dir / "gone").string(),
       (dir / "gone" / "node-1.lock").string() + ": No such file or directory"},
      {"a link where the file should be", dir.string(),
       (dir / "node-1.lock").string() + ": Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    door::NodeLocks locks(c.directory);
    std::string fault;
    EXPECT_EQ(locks.Take(1, fault), Outcome::Fault);
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
  }
}

TEST(NodeLockDirectory, TheFirstOfRuntimeDirectory) {
  const char* saved = getenv("RUNTIME_DIRECTORY");
  const std::string kept = saved ? saved : "";
  setenv("RUNTIME_DIRECTORY", "/run/wardex:/run/other", 1);
  EXPECT_EQ(door::NodeLocks::RuntimeDirectory(), "/run/wardex");
  unsetenv("RUNTIME_DIRECTORY");
  EXPECT_EQ(door::NodeLocks::RuntimeDirectory(), "");
  if (saved) setenv("RUNTIME_DIRECTORY", kept.c_str(), 1);
}

}  // namespace
