// The password a try is checked against: line 1 of WARDEX.CFG, or a
// crypt(3) hash from --password-hash=FILE, with the file's rules; and the
// hash line --hash-password makes. Real yescrypt hashes throughout.
#include "door/password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/error_screen.h"
#include "door/operator_notes.h"
#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;

// One hash for the whole suite: each costs a yescrypt run.
const std::string& SesameHash() {
  static const std::string hash = [] {
    std::string refused;
    return door::MakePasswordHash("sesame", refused);
  }();
  return hash;
}

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }

  void WriteFile(const std::string& name, const std::string& bytes, mode_t mode = 0600) const {
    dir.Write(name, bytes);
    chmod((dir.Path() / name).c_str(), mode);
  }

  static bool Right(const std::string& typed) { return door::TryIsRight(text::Text255(typed)); }

  sim::ScratchDir dir;
};

TEST_F(PasswordTest, MakesAHashLineOfTheUpperCasedPassword) {
  const std::string& hash = SesameHash();
  EXPECT_EQ(hash.rfind("$y$j9T$", 0), 0u) << hash;  // yescrypt, libxcrypt's default cost
  EXPECT_EQ(hash.find('\n'), std::string::npos);
  WriteFile("HASH", hash + "\n");
  ASSERT_EQ(sim::EndCode([] { door::LoadPasswordHash("HASH"); }), sim::NoEnd);
  for (const char* right : {"sesame", "SESAME", "SeSaMe"}) EXPECT_TRUE(Right(right)) << right;
  for (const char* wrong : {"sesamx", "sesam", "sesames", "", "SESAME "})
    EXPECT_FALSE(Right(wrong)) << wrong;
}

TEST_F(PasswordTest, RefusesPasswordsNoCallerCouldType) {
  struct Case {
    std::string password;
    std::string refused;  // "" for taken
  };
  const Case cases[] = {
      {"", "the password is empty"},
      {"abcdefghijk", "longer than 10 characters"},
      {"abcdefghij", ""},
      {"tab\there", "control character"},
      {"del\x7f", "control character"},
      {"\x81"
       "ber",
       ""},  // CP437 u-umlaut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string refused;
    const std::string hash = door::MakePasswordHash(c.password, refused);
    EXPECT_EQ(hash.empty(), !c.refused.empty());
    if (c.refused.empty()) {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    }
  }
}

TEST_F(PasswordTest, UpperCasesAsTheDoorDoes) {
  std::string refused;
  WriteFile("HASH", door::MakePasswordHash("\x81"
                                           "ber",
                                           refused));  // CP437 u-umlaut
  ASSERT_EQ(sim::EndCode([] { door::LoadPasswordHash("HASH"); }), sim::NoEnd);
  EXPECT_TRUE(
      Right("\x9a"
            "BER"));  // CP437 U-umlaut
  EXPECT_TRUE(
      Right("\x81"
            "bEr"));
  EXPECT_FALSE(Right("uber"));
}

TEST_F(PasswordTest, PlainPasswordWithoutAHash) {
  door::DoorConfig.Password = "SESAME";  // stored upper-cased by the reader
  for (const char* right : {"sesame", "SESAME", "sEsAmE"}) EXPECT_TRUE(Right(right)) << right;
  for (const char* wrong : {"sesam", "sesamex", "xesame", ""}) EXPECT_FALSE(Right(wrong)) << wrong;
}

TEST_F(PasswordTest, HashFileRules) {
  const std::string hash = SesameHash();
  const std::string setting = hash.substr(0, hash.rfind('$'));
  struct Case {
    std::string name;
    std::string bytes;
    mode_t mode;
    std::string fault;  // "" for taken
  };
  const std::vector<Case> cases = {
      {"line end LF", hash + "\n", 0600, ""},
      {"line end CR LF", hash + "\r\n", 0600, ""},
      {"no line end", hash, 0600, ""},
      {"read-only", hash + "\n", 0400, ""},
      {"the door's group may read", hash + "\n", 0640, ""},
      {"others may read", hash + "\n", 0604, "others may read or write it (mode 0604); chmod 600"},
      {"group may write", hash + "\n", 0620, "its group may write it (mode 0620); chmod 640"},
      {"empty", "", 0600, "empty: no hash in it"},
      {"two lines", hash + "\n" + hash + "\n", 0600, "more than one line"},
      {"a setting alone", setting + "\n", 0600, "not a whole hash"},
      {"cut short", hash.substr(0, hash.size() - 4) + "\n", 0600, "not a whole hash"},
      {"DES", "abJnggxhB/yWI\n", 0600, "an old, weak method"},
      {"MD5", "$1$abcdefgh$0123456789abcdefghijkl\n", 0600, "an old, weak method"},
      {"no hash", "*\n", 0600, "not a crypt(3) hash"},
      {"a blank", "$y$ j9T$x\n", 0600, "a blank or a byte"},
      {"too long", std::string(400, 'a') + "\n", 0600, "longer than a crypt(3) hash line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("HASH", c.bytes, c.mode);
    const std::string fault = door::PasswordHashFault("HASH");
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(fault.rfind("HASH: ", 0), 0u) << fault;
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
}

TEST_F(PasswordTest, HashFileMustBeARegularFileOfRootOrTheDoorsUser) {
  fs::create_directory(dir.Path() / "DIR");
  ASSERT_EQ(mkfifo((dir.Path() / "FIFO").c_str(), 0600), 0);
  EXPECT_NE(door::PasswordHashFault("DIR").find("DIR: a directory, not a regular file"),
            std::string::npos);
  EXPECT_NE(door::PasswordHashFault("FIFO").find("FIFO: a FIFO, not a regular file"),
            std::string::npos);
  EXPECT_NE(door::PasswordHashFault("NONE").find("NONE: no such file"), std::string::npos);
  if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  WriteFile("HASH", SesameHash() + "\n");
  ASSERT_EQ(chown((dir.Path() / "HASH").c_str(), 4711, 4711), 0);
  EXPECT_NE(door::PasswordHashFault("HASH").find("owned by uid 4711, neither root nor the door's"),
            std::string::npos);
}

// The whole door on COM2 with the example's WARDEX.CFG, whose line 1 is
// WARDEN, and a hash of SESAME.
class HashedDoorTest : public PasswordTest {
 protected:
  void SetUp() override {
    PasswordTest::SetUp();
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    for (const char* name : {"WARDEX.CFG", "intro.ans", "success.ans", "failure.ans"})
      fs::copy_file(examples / name, dir.Path() / name);
    WriteFile("HASH", SesameHash() + "\n");
  }

  static int Run() { return sim::Run({"--password-hash=HASH", "2"}); }
};

TEST_F(HashedDoorTest, RightInAnyLetterCaseLetsIn) {
  sim::CallerTypes("sEsAmE\r", 5000);
  sim::CallerTypes(" ", 15000);
  EXPECT_EQ(Run(), run::ExitNormal);
  // Line 1 is not used, and the sysop is told it still holds a password.
  EXPECT_NE(door::TakeOperatorNotes().find("line 1 of WARDEX.CFG is not used with "
                                           "--password-hash"),
            std::string::npos);
  EXPECT_TRUE(door::DoorConfig.Password.empty());
}

TEST_F(HashedDoorTest, WrongTriesAndLineOneTurnAway) {
  sim::CallerTypes("warden\r", 5000);  // line 1 of WARDEX.CFG
  sim::CallerTypes("sesamx\r", 10000);
  sim::CallerTypes("sesam\r", 15000);
  EXPECT_EQ(Run(), run::ExitDenied);
}

TEST_F(HashedDoorTest, AReadableHashFileIsRefusedAtStart) {
  chmod((dir.Path() / "HASH").c_str(), 0644);
  EXPECT_EQ(Run(), run::ExitError);
  EXPECT_NE(sim::RowText(14).find("iNV\x92LiD HASHFiLE - HASH"), std::string::npos)
      << sim::RowText(14);
  EXPECT_EQ(door::ErrorReport(),
            "iNVÆLiD HASHFiLE - HASH: HASH: others may read or write it (mode 0644); "
            "chmod 640 it");
  EXPECT_TRUE(sim::SentBytes().empty());  // the caller's line is not touched
}

TEST_F(HashedDoorTest, AMissingHashFileIsAMissingFile) {
  EXPECT_EQ(sim::Run({"--password-hash=NONE", "2"}), run::ExitError);
  EXPECT_EQ(door::ErrorReport().rfind("File not found - NONE: NONE: no such file", 0), 0u)
      << door::ErrorReport();
}

}  // namespace
