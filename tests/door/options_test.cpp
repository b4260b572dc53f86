// The options: what each sets, what is left to the plain command line, and
// the one-line errors.

#include "door/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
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
  EXPECT_EQ(ParseOptions({"-", "-x", "$2"}).operands, (std::vector<std::string>{"-", "-x", "$2"}));
  EXPECT_EQ(ParseOptions({"2"}).charset, door::CharsetChoice::Cp437);
  EXPECT_EQ(ParseOptions({"--charset=utf8"}).charset, door::CharsetChoice::Utf8);
  EXPECT_EQ(ParseOptions({"--charset", "auto"}).charset, door::CharsetChoice::Auto);
  EXPECT_EQ(ParseOptions({"--charset=cp437"}).charset, door::CharsetChoice::Cp437);
  // Each --proxy-from adds its balancers.
  const DoorOptions proxied = ParseOptions(
      {"--stdio", "--proxy-from=192.0.2.10,2001:db8::/32", "--proxy-from", "10.0.0.0/8"});
  EXPECT_EQ(proxied.error, "");
  ASSERT_EQ(proxied.proxyFrom.size(), 3u);
  EXPECT_EQ(line::AddressText(proxied.proxyFrom[1].base), "2001:db8::");
  EXPECT_EQ(proxied.proxyFrom[2].bits, 8);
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
      {{"--charset=UTF-8"}, "--charset takes cp437, utf8 or auto, not 'UTF-8'"},
      {{"--stdio", "--fd=3"}, "only one of --device, --stdio and --fd may be given"},
      {{"--device=/a", "--device=/b", "2"}, "only one of --device, --stdio and --fd may be given"},
      {{"--dropfile=D", "--stdio", "--fd=4"},
       "only one of --device, --stdio and --fd may be given"},
      {{"2", "-C"}, "option -C needs a value"},
      {{"-C", "", "2"}, "option -C (--directory) needs a directory, not ''"},
      {{"--check=yes"}, "option --check takes no value"},
      {{"2", "--"}, "no command after --"},
      {{"--proxy-from=10.0.0.0/33"},
       "--proxy-from takes addresses or address/bits, comma separated: '10.0.0.0/33' has no "
       "prefix length 0-32"},
      {{"--proxy-from="},
       "--proxy-from takes addresses or address/bits, comma separated: '' is no IPv4 or IPv6 "
       "address"},
      {{"--forward=bbs"}, "--forward needs HOST:PORT (an IPv6 address in brackets), not 'bbs'"},
      {{"--forward=::1:23"},
       "--forward needs HOST:PORT (an IPv6 address in brackets), not '::1:23'"},
      {{"--forward=:23"}, "--forward needs HOST:PORT (an IPv6 address in brackets), not ':23'"},
      {{"--forward=[]:23"}, "--forward needs HOST:PORT (an IPv6 address in brackets), not '[]:23'"},
      {{"--forward=bbs:0"}, "--forward needs HOST:PORT (an IPv6 address in brackets), not 'bbs:0'"},
      {{"--forward=bbs:023"},
       "--forward needs HOST:PORT (an IPv6 address in brackets), not 'bbs:023'"},
      {{"--forward=bbs:65536"},
       "--forward needs HOST:PORT (an IPv6 address in brackets), not 'bbs:65536'"},
      {{"--forward=bbs:2x"},
       "--forward needs HOST:PORT (an IPv6 address in brackets), not 'bbs:2x'"},
      {{"--forward=bbs:23", "--send-proxy=v3"}, "--send-proxy takes v1 or v2, not 'v3'"},
      {{"--stdio", "--send-proxy=v2"}, "--send-proxy needs --forward"},
      {{"--stdio", "--forward=bbs:23", "--", "socat"},
       "--forward and a command after -- cannot both be given"},
      {{"--dropfile", "--", "x"}, "option --dropfile needs a value"},
      {{"--h"}, "option --h is ambiguous (--hash-password, --help)"},
      {{"--"}, "no command after --"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseOptions(c.args).error, c.error) << ::testing::PrintToString(c.args);
  }
}

// -h, -V and -C are the only single-dash options; "--" ends the options
// and what follows is the command, its own options untouched.
TEST(OptionsTest, ShortOptionsAndTheCommandAfterTheDoubleDash) {
  EXPECT_TRUE(ParseOptions({"-h"}).help);
  EXPECT_TRUE(ParseOptions({"-V"}).version);
  EXPECT_EQ(ParseOptions({"-C", "/srv/wardex", "2"}).directory, "/srv/wardex");
  EXPECT_EQ(ParseOptions({"-C/srv/wardex"}).directory, "/srv/wardex");
  EXPECT_EQ(ParseOptions({"--directory=-h"}).directory, "-h");
  EXPECT_TRUE(ParseOptions({"--check", "-C", "d"}).check);
  EXPECT_EQ(ParseOptions({"-H", "-v", "-c", "-hx"}).operands,
            (std::vector<std::string>{"-H", "-v", "-c", "-hx"}));
  // A long name may be cut to any start that no other option shares.
  EXPECT_EQ(ParseOptions({"--dev=/dev/ttyUSB0", "1"}).device, "/dev/ttyUSB0");
  EXPECT_TRUE(ParseOptions({"--hel"}).help);

  const DoorOptions o =
      ParseOptions({"--stdio", "--telnet", "--", "socat", "-", "TCP:127.0.0.1:23", "--", "-h"});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.stdio);
  EXPECT_FALSE(o.help);
  EXPECT_TRUE(o.operands.empty());
  EXPECT_EQ(o.command, (std::vector<std::string>{"socat", "-", "TCP:127.0.0.1:23", "--", "-h"}));
  EXPECT_EQ(ParseOptions({"2", "--", "--stdio"}).command, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(ParseOptions({"2", "--", "--stdio"}).operands, std::vector<std::string>{"2"});
  // A line option beside a drop file is no second line option.
  EXPECT_EQ(ParseOptions({"--dropfile=DOOR.SYS", "--fd=3"}).error, "");
}

// --version ends as GNU programs end it: the copyright, the licence, and
// what it allows.
TEST(OptionsTest, VersionEndsWithTheCopyrightAndTheLicence) {
  const std::string text = door::VersionText();
  EXPECT_EQ(text.rfind("wardex ", 0), 0u);
  for (const char* line : {"\nCopyright (C) 2026 The WARDEX developers.\n",
                           "\nLicense: MIT <https://opensource.org/licenses/MIT>.\n",
                           "\nThis is free software: you are free to change and redistribute it.\n",
                           "\nThere is NO WARRANTY, to the extent permitted by law.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(OptionsTest, WhereTheLineIs) {
  EXPECT_TRUE(door::LineOnStdio(ParseOptions({"--stdio"})));
  EXPECT_TRUE(door::LineOnStdio(ParseOptions({"--fd=0"})));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"--fd=3"})));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"2"})));
  EXPECT_TRUE(door::PortOptional(ParseOptions({"--dropfile=D"})));
  EXPECT_TRUE(door::PortOptional(ParseOptions({"--check"})));
  // With a line option the drop file's line is not the line.
  door::DropFile onStdin;
  onStdin.commType = door::DropFile::Telnet;
  onStdin.handle = 0;
  EXPECT_TRUE(door::LineOnStdio(ParseOptions({"--dropfile=D"}), &onStdin));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"--dropfile=D", "--fd=5"}), &onStdin));
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"--dropfile=D", "--device=/dev/ttyS0"}), &onStdin));
  door::DropFile com2;
  com2.commType = door::DropFile::Serial;
  com2.comPort = 2;
  EXPECT_FALSE(door::LineOnStdio(ParseOptions({"--dropfile=D"}), &com2));
  EXPECT_FALSE(door::PortOptional(ParseOptions({"--device=/dev/ttyUSB0"})));
}

TEST(OptionsTest, TheBbsToForwardTo) {
  struct Case {
    std::string value, host;
    int port;
    std::string text;
  };
  const Case cases[] = {
      {"127.0.0.1:2300", "127.0.0.1", 2300, "127.0.0.1:2300"},
      {"localhost:1", "localhost", 1, "localhost:1"},
      {"[::1]:65535", "::1", 65535, "[::1]:65535"},
      {"bbs.example.org:23", "bbs.example.org", 23, "bbs.example.org:23"},
  };
  for (const Case& c : cases) {
    const DoorOptions o = ParseOptions({"--stdio", "--forward=" + c.value});
    ASSERT_EQ(o.error, "") << c.value;
    EXPECT_EQ(o.forward->host, c.host);
    EXPECT_EQ(o.forward->port, c.port);
    EXPECT_EQ(o.forward->Text(), c.text);
    EXPECT_FALSE(o.sendProxy);
  }
  EXPECT_EQ(ParseOptions({"--forward=b:1", "--send-proxy=v1"}).sendProxy, line::ProxyVersion::V1);
  EXPECT_EQ(ParseOptions({"--send-proxy", "v2", "--forward", "b:1"}).sendProxy,
            line::ProxyVersion::V2);
}

TEST(OptionsTest, ThePasswordHashOptions) {
  const DoorOptions o = ParseOptions({"--password-hash=/etc/wardex/password.hash", "--stdio"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.passwordHash, "/etc/wardex/password.hash");
  EXPECT_TRUE(o.stdio);
  EXPECT_TRUE(ParseOptions({"--hash-password"}).hashPassword);
  EXPECT_EQ(ParseOptions({"--password-hash"}).error, "option --password-hash needs a value");
}

// The option table is the one list: --help is printed from it, and the
// manual page's OPTIONS and docs/lines.md's table must name each of its
// options and none that it lacks.
std::string ReadDoc(const std::string& name) {
  std::ifstream in(std::string(WARDEX_SOURCE_DIR) + "/docs/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every option named in text: "--name" (and "-L" with letters) where it
// starts the text or follows a character follows() takes.
std::set<std::string> NamedOptions(const std::string& text, bool (*follows)(char), bool letters) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto alpha = [&](char c) { return lower(c) || (c >= 'A' && c <= 'Z'); };
  const auto word = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; };
  std::set<std::string> names;
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 1)) {
    if (at > 0 && !follows(text[at - 1])) continue;
    if (text.compare(at, 2, "--") == 0 && at + 2 < text.size() && lower(text[at + 2])) {
      std::size_t end = at + 2;
      while (end < text.size() && (lower(text[end]) || word(text[end]) || text[end] == '-')) ++end;
      names.insert(text.substr(at, end - at));
      at = end - 1;
    } else if (letters && at + 1 < text.size() && alpha(text[at + 1]) &&
               (at + 2 == text.size() || !word(text[at + 2]))) {
      names.insert(text.substr(at, 2));
    }
  }
  return names;
}

bool BlankOrQuote(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '"';
}
bool NoWordChar(char c) {
  return !std::isalnum(static_cast<unsigned char>(c)) && c != '_';
}
bool Backtick(char c) {
  return c == '`';
}

TEST(OptionsTest, HelpManualPageAndLinesPageNameTheTablesOptions) {
  const std::vector<std::string> table = door::OptionNames();
  const std::set<std::string> options(table.begin(), table.end());
  const std::string usage = door::UsageText();
  for (const std::string& name : table) EXPECT_NE(usage.find(name), std::string::npos) << name;

  // The man page: the tags of its OPTIONS section (the line after each
  // .TP), in roff's escapes.
  std::string man = ReadDoc("wardex.1");
  ASSERT_FALSE(man.empty()) << "no docs/wardex.1";
  for (std::size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
    man.erase(at, 1);  // roff's \- is a -
  const std::size_t from = man.find("\n.SH OPTIONS\n");
  ASSERT_NE(from, std::string::npos);
  const std::string section = man.substr(from, man.find("\n.SH ", from + 1) - from);
  std::string tags;
  for (std::size_t at = section.find("\n.TP\n"); at != std::string::npos;
       at = section.find("\n.TP\n", at + 1)) {
    const std::size_t start = at + 5;
    tags += section.substr(start, section.find('\n', start) - start) + "\n";
  }
  EXPECT_EQ(NamedOptions(tags, BlankOrQuote, true), options) << "the manual page's OPTIONS tags:\n"
                                                             << tags;
  // Nor does any other line of it name an option the door lacks.
  for (const std::string& name : NamedOptions(man, NoWordChar, false))
    EXPECT_TRUE(options.count(name)) << "the manual page names " << name;

  // docs/lines.md: the first cells of its table of options.
  const std::string lines = ReadDoc("lines.md");
  ASSERT_FALSE(lines.empty()) << "no docs/lines.md";
  std::string cells;
  std::istringstream rows(lines);
  for (std::string row; std::getline(rows, row);)
    if (row.rfind("| `-", 0) == 0) cells += row.substr(0, row.find(" |", 2)) + "\n";
  EXPECT_EQ(NamedOptions(cells, Backtick, true), options) << "docs/lines.md's table of options:\n"
                                                          << cells;
}

}  // namespace
