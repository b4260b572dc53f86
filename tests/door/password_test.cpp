// The password a try is checked against: line 1 of WARDEX.CFG, or a
// crypt(3) hash from --password-hash=FILE, with the file's rules; and the
// hash line --hash-password makes. Real yescrypt hashes throughout.
#include "door/password.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// A hash of password by crypt(3) at the cheapest cost of the method whose
// prefix is given, or with a setting given whole.
std::string CheapHash(const char* password, const std::string& prefixOrSetting,
                      unsigned long cost = 0) {
  std::string setting = prefixOrSetting;
  if (prefixOrSetting.size() <= 4) {
    char made[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(prefixOrSetting.c_str(), cost, nullptr, 0, made, sizeof made) == nullptr)
      return "";
    setting = made;
  }
  crypt_data data{};
  const char* out = crypt_rn(password, setting.c_str(), &data, sizeof data);
  return out != nullptr && out[0] != '*' ? out : "";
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
      {"a hash longer than its method's", hash + "AA\n", 0600, "longer than a yescrypt hash"},
      {"a field more", hash + "$AA\n", 0600, "more fields than it has"},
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

// Each method the door takes, its hash made by libcrypt: taken at start,
// and the right try alone lets in. What libcrypt writes and what the
// door's form check takes must agree for every one of them.
TEST_F(PasswordTest, EveryMethodTakenLetsTheRightTryIn) {
  const std::string bcrypt = CheapHash("SESAME", "$2b$", 4);
  const std::vector<std::pair<std::string, std::string>> hashes = {
      {"yescrypt", CheapHash("SESAME", "$y$", 1)},
      {"yescrypt, p and t", CheapHash("SESAME", "$y$j750..$abcdefghijklmnopqrst")},
      {"gost-yescrypt", CheapHash("SESAME", "$gy$", 1)},
      {"scrypt", CheapHash("SESAME", "$7$", 6)},
      {"bcrypt", bcrypt},
      {"bcrypt $2y$", "$2y$" + bcrypt.substr(4)},
      {"bcrypt $2a$", "$2a$" + bcrypt.substr(4)},
      {"sha512crypt", CheapHash("SESAME", "$6$", 1000)},
      {"sha512crypt, default rounds", CheapHash("SESAME", "$6$sa-t/$")},
  };
  for (const auto& [name, hash] : hashes) {
    SCOPED_TRACE(name + ": " + hash);
    ASSERT_FALSE(hash.empty());
    door::ResetPasswordState();
    WriteFile("HASH", hash + "\n");
    EXPECT_EQ(door::PasswordHashFault("HASH"), "");
    ASSERT_EQ(sim::EndCode([] { door::LoadPasswordHash("HASH"); }), sim::NoEnd);
    EXPECT_TRUE(Right("sesame"));
    EXPECT_FALSE(Right("sesamx"));
  }
}

// Forms refused at start, each by what is wrong with it, without running
// the hash; a refused method names the methods taken.
TEST_F(PasswordTest, HashFormsRefused) {
  const std::string h43(43, 'A'), h53(53, 'A'), h86(86, 'A');
  const std::string taken =
      "the door takes yescrypt ($y$), gost-yescrypt ($gy$), scrypt ($7$), bcrypt ($2b$, $2y$, "
      "$2a$), sha512crypt ($6$)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      // method
      {"$5$saltsalt$" + h43, "an old, weak method (DES, MD5 and the like); " + taken},
      {"$2x$05$" + h53, "an old, weak method"},
      {"$sm3y$j9T$salt$" + h43, "not a crypt(3) hash; " + taken},
      {"abJnggxhB/yWI", taken},
      // yescrypt's parameters and salt
      {"$y$$abcd$" + h43, "its parameters are not yescrypt's"},
      {"$y$j9$abcd$" + h43, "its parameters are not yescrypt's"},      // r missing
      {"$y$j9T5$abcd$" + h43, "its parameters are not yescrypt's"},    // log2 NROM missing
      {"$y$j9TF$abcd$" + h43, "its parameters are not yescrypt's"},    // a mask past 15
      {"$y$jkDT$abcd$" + h43, "its parameters are not yescrypt's"},    // log2 N past 63
      {"$y$jz...T$abcd$" + h43, "its parameters are not yescrypt's"},  // a number cut short
      {"$y$j9T$abcde$" + h43, "its salt is not yescrypt's"},           // one digit alone
      {"$y$j9T$abc$" + h43, "its salt is not yescrypt's"},             // bits past a byte
      {"$y$j9T$" + std::string(88, 'a') + "$" + h43, "its salt is not yescrypt's"},
      {"$gy$j9T$ab$" + h43, "its salt is not gost-yescrypt's"},
      {"$y$j9T$abcd$" + h43.substr(1), "not a whole hash"},
      {"$y$j9T$abcd", "not a whole hash"},
      {"$y$j9T$abcd$" + h43 + "$", "more fields than it has"},
      {"$y$j9T$abcd$" + h43.substr(1) + "_", "more fields than it has, or a byte"},
      // scrypt
      {"$7$CU..../...$" + h43, "its parameters are not scrypt's"},  // shorter than 11
      {"$7$.U..../....abcd$" + h43, "its parameters are not scrypt's"},
      // bcrypt
      {"$2b$03$" + h53, "its cost is not bcrypt's 04 to 31"},
      {"$2b$32$" + h53, "its cost is not bcrypt's 04 to 31"},
      {"$2b$5$" + h53, "its cost is not bcrypt's 04 to 31"},
      {"$2b$05$" + h53.substr(1), "not a whole hash"},
      {"$2b$05$" + h53 + "A", "longer than a bcrypt hash"},
      {"$2b$05$" + h53.substr(1) + "$", "more fields than it has"},
      // sha512crypt
      {"$6$rounds=999$salt$" + h86, "its rounds are not sha512crypt's 1000 to 999999999"},
      {"$6$rounds=01000$salt$" + h86, "its rounds are not sha512crypt's"},
      {"$6$rounds=1000000000$salt$" + h86, "its rounds are not sha512crypt's"},
      {"$6$rounds=$salt$" + h86, "its rounds are not sha512crypt's"},
      {"$6$$" + h86, "its salt is not sha512crypt's 1 to 16 characters"},
      {"$6$" + std::string(17, 's') + "$" + h86, "its salt is not sha512crypt's"},
      {"$6$sa:lt$" + h86, "not a crypt(3) hash: it holds a byte libcrypt refuses"},
      {"$6$sa!t$" + h86, "not a crypt(3) hash: it holds a byte libcrypt refuses"},
      {"$6$salt$" + h43, "not a whole hash"},
  };
  for (const auto& [hash, fault] : cases) {
    SCOPED_TRACE(hash);
    WriteFile("HASH", hash + "\n");
    const std::string got = door::PasswordHashFault("HASH");
    EXPECT_NE(got.find(fault), std::string::npos) << got;
  }
}

// The form is the whole check at start: a hash that would take days to
// run (bcrypt at its top cost) is taken at once.
TEST_F(PasswordTest, ACostlyHashIsTakenWithoutRunningIt) {
  WriteFile("HASH", "$2b$31$" + std::string(53, 'A') + "\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sim::EndCode([] { door::LoadPasswordHash("HASH"); }), sim::NoEnd);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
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
