// The options: what each sets, what is left to the plain command line, and
// the one-line errors.
#include "door/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using door::DoorOptions;
using door::ParseOptions;

TEST(OptionsTest, EachOptionAndTheWordsLeftForThePlainCommandLine) {
  const DoorOptions o = ParseOptions(
      {"--telnet", "2", "--device", "/dev/ttyUSB0", "-1", "--console=/dev/tty3", "x y"});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.telnet);
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.console, "/dev/tty3");
  EXPECT_EQ(o.operands, (std::vector<std::string>{"2", "-1", "x y"})) << "as given, in order";

  EXPECT_EQ(ParseOptions({"--fd=7"}).fd, 7);
  EXPECT_TRUE(ParseOptions({"--stdio"}).stdio);
  EXPECT_EQ(ParseOptions({"--dropfile", "-odd name"}).dropFile, "-odd name");
  EXPECT_TRUE(ParseOptions({"--help", "2"}).help);
  EXPECT_TRUE(ParseOptions({"--version"}).version);
  EXPECT_EQ(ParseOptions({"--", "--stdio"}).operands, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(ParseOptions({"-", "-x", "$2"}).operands, (std::vector<std::string>{"-", "-x", "$2"}));
  // Parsed twice in one process: getopt starts afresh.
  EXPECT_EQ(ParseOptions({"--fd=3", "4"}).operands, std::vector<std::string>{"4"});
}

TEST(OptionsTest, WrongOptionsGetOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus", "2"}, "unknown option --bogus"},
      {{"2", "--bogus=1"}, "unknown option --bogus"},
      {{"--stdio=yes"}, "option --stdio takes no value"},
      {{"--device"}, "option --device needs a value"},
      {{"--fd=3x"}, "--fd needs a descriptor number, not '3x'"},
      {{"--fd="}, "--fd needs a descriptor number, not ''"},
      {{"--stdio", "--fd=3"}, "only one of --device, --stdio, --fd and --dropfile may be given"},
      {{"--device=/a", "--device=/b", "2"},
       "only one of --device, --stdio, --fd and --dropfile may be given"},
      {{"--dropfile=D", "--stdio"},
       "only one of --device, --stdio, --fd and --dropfile may be given"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseOptions(c.args).error, c.error) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionsTest, WhereTheLineIs) {
  EXPECT_TRUE(door::LineOnStdio(ParseOptions({"--stdio"})));
  EXPECT_TRUE(door::LineOnStdio(ParseOptions({"--fd=0"})));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"--fd=3"})));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"2"})));
  EXPECT_TRUE(door::PortOptional(ParseOptions({"--dropfile=D"})));
  EXPECT_FALSE(door::PortOptional(ParseOptions({"--device=/dev/ttyUSB0"})));
}

TEST(OptionsTest, ThePasswordHashOptions) {
  const DoorOptions o = ParseOptions({"--password-hash=/etc/wardex/password.hash", "--stdio"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.passwordHash, "/etc/wardex/password.hash");
  EXPECT_TRUE(o.stdio);
  EXPECT_TRUE(ParseOptions({"--hash-password"}).hashPassword);
  EXPECT_EQ(ParseOptions({"--password-hash"}).error, "option --password-hash needs a value");
}

}  // namespace
