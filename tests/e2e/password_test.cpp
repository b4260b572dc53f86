// The hashed password on the built binary: --hash-password from a pipe and
// on a terminal, a call checked against the hash, and a hash file the door
// refuses at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "door_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The result of one run of the binary. The code stays -1 unless the whole input was written and
// the process exited by itself, so a death by signal never looks like an exit code.
struct Ran {
  int code = -1;
  std::string out, err;
};

// The binary with stdin a pipe that holds `input`, then ends.
Ran RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  // Each pair is a read end at [0] and a write end at [1]. O_CLOEXEC closes the child's originals
  // at exec, while the dup2 copies on 0, 1 and 2 stay open. Without it the child would hold a
  // write end of its own stdin and never see that input end.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> store{DoorRun::Binary().string()};
  store.insert(store.end(), args.begin(), args.end());
  // The pointers lead into the strings of `store`, so `store` must be complete before this loop
  // and unchanged until execv.
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves the test process's exit handlers and buffered
    // output alone in the child, and 127 comes back as the code.
    _exit(127);
  }
  // The parent lets go of the child's ends: while it held a write end of out or err, the reads
  // below would never come to an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  const bool written =
      write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  // Closing the write end is what ends the input, which the case without a line feed and the one
  // with no bytes depend on.
  close(in[1]);
  Ran ran;
  // Both outputs are read to their end before waitpid, so the child can't be left blocked on a
  // full stdout pipe while the parent waits for its exit.
  for (auto [fd, text] : {std::pair{out[0], &ran.out}, std::pair{err[0], &ran.err}}) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, n);
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ran.code = written && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// "$y$j9T$", the salt, "$", the 43 characters of the hash, a line end.
bool IsHashLine(const std::string& out) {
  const std::string head = "$y$j9T$";
  // The 46 are one salt character at least, the "$" after it, 43 hash characters and the line end;
  // with the 7 of the head the shortest line has 53.
  if (out.size() < head.size() + 46) return false;
  // The last "$" must stand beyond the head with a salt between. In a line of 53 bytes it is at 8,
  // and 53 - 8 - 2 leaves the 43 characters of the hash, without the "$" and the line end.
  const std::size_t last = out.rfind('$');
  if (out.rfind(head, 0) != 0 || out.back() != '\n' || last <= head.size() ||
      out.size() - last - 2 != 43)
    return false;
  // Salt, "$" and hash without the line end: exactly one "$" may be left here, so a further field
  // is refused.
  const std::string body = out.substr(head.size(), out.size() - head.size() - 1);
  return body.find_first_not_of(
             "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$") ==
             std::string::npos &&
         std::count(body.begin(), body.end(), '$') == 1;
}

TEST(HashPassword, FromStdin) {
  struct Case {
    std::string input;
    int code;
    std::string err;  // "" for a hash line on stdout
  };
  const Case cases[] = {
      {"Sesame\n", 0, ""},
      {"Sesame", 0, ""},      // a last line without its LF
      {"Sesame\r\n", 0, ""},  // a DOS line end
      {"abcdefghijk\n", 1, "wardex: the password is longer than 10 characters"},
      {"\n", 1, "wardex: the password is empty"},
      {"", 1, "wardex: no password given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const Ran ran = RunWithInput({"--hash-password"}, c.input);
    EXPECT_EQ(ran.code, c.code) << ran.err;
    if (c.err.empty()) {
      EXPECT_TRUE(IsHashLine(ran.out)) << ran.out;
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_EQ(ran.out, "");
      // Compared as a prefix, so more text may follow the message.
      EXPECT_EQ(ran.err.rfind(c.err, 0), 0u) << ran.err;
    }
  }
  // A salt of its own each time.
  EXPECT_NE(RunWithInput({"--hash-password"}, "Sesame\n").out,
            RunWithInput({"--hash-password"}, "Sesame\n").out);
}

// The stderr of a run, once it holds `needle`.
bool WaitStderr(DoorRun& run, const std::string& needle, Millis timeout) {
  // The steady clock keeps the deadline right if the system time is changed; the text is looked
  // for every 10 ms.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (run.Stderr().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

// The prompts are read from stderr, while the hash and any echo would show in the bytes of the
// terminal. Each answer waits for its own prompt, so the signal case stops the door between the
// two entries.
TEST(HashPassword, TwiceOnATerminalWithoutEcho) {
  struct Case {
    std::string name;
    std::string again;  // "" for a SIGTERM at the second prompt
    std::optional<int> code;
    std::string err;
  };
  // SIGTERM is 15 on Linux, so the stopped case expects 143, the shell's way to report a death by
  // that signal.
  const Case cases[] = {
      {"same", "Sesame\n", 0, ""},
      {"differ", "Sesamx\n", 1, "wardex: the two passwords differ"},
      {"stopped", "", 128 + SIGTERM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRun run({.args = {"--hash-password"}, .lineKind = LineKind::StdioPty, .isolateDev = false});
    ASSERT_TRUE(WaitStderr(run, "Password: ", Millis(3000))) << run.Stderr();
    run.TypeCaller("Sesame\n");
    ASSERT_TRUE(WaitStderr(run, "Again: ", Millis(3000))) << run.Stderr();
    if (c.again.empty()) {
      run.Signal(SIGTERM);
    } else {
      run.TypeCaller(c.again);
    }
    ASSERT_EQ(run.WaitExit(Millis(5000)), c.code) << run.Stderr();
    const std::string shown = run.Caller().bytes;
    // "Sesam" begins both "Sesame" and "Sesamx", so one search finds an echo of either entry.
    EXPECT_EQ(shown.find("Sesam"), std::string::npos) << "echoed: " << shown;
    if (c.code == 0) {
      EXPECT_NE(shown.find("$y$j9T$"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find("$y$"), std::string::npos) << shown;
    }
    if (!c.err.empty()) {
      EXPECT_NE(run.Stderr().find(c.err), std::string::npos) << run.Stderr();
    }
    // The terminal echoes again, whatever the end.
    const std::optional<termios> now = run.LineTermiosNow();
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->c_lflag & ECHO, 0u);
  }
}

// A call on a socket checked against a hash made by --hash-password, the
// hash file's mode as given.
struct HashedCall {
  // A code of 1 marks a door that refuses the hash file at start; such a case types nothing.
  std::string name;
  mode_t mode;
  std::string typed;
  int code;
  std::string stderrHas;
};

void PrintTo(const HashedCall& c, std::ostream* os) {
  *os << c.name;
}

class HashedCalls : public ::testing::TestWithParam<HashedCall> {};

TEST_P(HashedCalls, AsTheHashFileSays) {
  const HashedCall& c = GetParam();
  // The hash is made from capitals and the first case types "sEsAmE", so a granted call shows that
  // case doesn't count.
  const Ran made = RunWithInput({"--hash-password"}, "SESAME\n");
  ASSERT_EQ(made.code, 0) << made.err;
  Config config;
  config.password = "";  // line 1 is not used with a hash
  const mode_t mode = c.mode;
  DoorRun run({.args = {"--stdio", "--password-hash=PASSWORD.HASH"},
               .lineKind = LineKind::StdioSocket,
               .isolateDev = false,
               .prepare =
                   [&](const fs::path& dir) {
                     const fs::path file = dir / "PASSWORD.HASH";
                     // The temporary stream is closed at the end of this statement, so the hash is
                     // on file before the mode changes. In the other order, mode 0400 would keep
                     // an ordinary user from opening it for writing.
                     std::ofstream(file) << made.out;
                     // This replaces the permission bits outright, so the umask has no say in the
                     // mode under test. The values of fs::perms are the POSIX octal bits, which
                     // makes the cast exact.
                     fs::permissions(file, static_cast<fs::perms>(mode));
                   },
               .config = config});
  if (c.code != 1) {
    ASSERT_TRUE(run.WaitCaller(FieldClear(config), Millis(3000))) << run.Stderr();
    run.TypeCaller(c.typed + "\r");
    if (c.code == 0) {
      ASSERT_TRUE(run.WaitCaller(kSuccessScreen, Millis(6000))) << run.Stderr();
      run.TypeCaller("k");
    } else {
      // Two more wrong tries after the one above make three, a second apart, and the call must
      // then end with 2.
      for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(Millis(1000));
        run.TypeCaller(c.typed + "\r");
      }
    }
  }
  ASSERT_EQ(run.WaitExit(Millis(15000)), c.code) << run.Stderr();
  EXPECT_NE(run.Stderr().find(c.stderrHas), std::string::npos) << run.Stderr();
  if (c.code == 1) {
    EXPECT_EQ(run.Caller().bytes, "") << "the caller's line is not touched";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HashedCalls,
    ::testing::Values(
        HashedCall{"RightInAnyCase", 0600, "sEsAmE", 0, ""},
        HashedCall{"WrongThreeTimes", 0400, "sesamx", 2, ""},
        HashedCall{"ReadableByOthers", 0644, "", 1,
                   "wardex: iNVÆLiD HASHFiLE - PASSWORD.HASH: PASSWORD.HASH: others may read or "
                   "write it (mode 0644); chmod 640 it\n"}),
    [](const auto& info) { return info.param.name; });

// Where a run of the text's bytes (at least `run` of them in a row) stands
// in the process's writable memory: the heap, the stack, every anonymous
// mapping and the program's data, read through /proc/PID/mem a MiB at a
// time. "" when none. A mapping of more than 1 GiB is left out: no such
// mapping holds the door's data, but the sanitizers' shadow memory is one.
std::string FoundInMemory(pid_t pid, const std::string& text, std::size_t run) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) return "cannot read the door's memory";
  constexpr unsigned long Chunk = 1ul << 20, Largest = 1ul << 30;
  std::string found;
  std::string bytes;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w' ||
        to - from > Largest)
      continue;
    bool hit = false;
    // Each chunk read with the run's length before it, for a run cut across two.
    for (unsigned long at = from; at < to && !hit; at += Chunk) {
      const unsigned long start = at == from ? at : at - (run - 1);
      bytes.resize(std::min(to, at + Chunk) - start);
      const ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
      if (n <= 0) break;
      bytes.resize(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i + run <= text.size() && !hit; ++i) {
        if (bytes.find(text.substr(i, run)) == std::string::npos) continue;
        found += "\"" + text.substr(i, run) + "\" at " + line + "\n";
        hit = true;
      }
    }
  }
  close(mem);
  return found;
}

struct WipedTry {
  std::string name;
  std::vector<std::string> args;
  std::string typed;               // the wrong try as the client sends it, Enter included
  std::vector<std::string> forms;  // the try as it may stand in memory
  bool hashed = false;
};

void PrintTo(const WipedTry& c, std::ostream* os) {
  *os << c.name;
}

class WipedTries : public ::testing::TestWithParam<WipedTry> {};

// A wrong try sent in one write leaves no run of four of its bytes in the
// door's memory while the call goes on to the next try: every buffer it
// passed through (the read, the telnet codec's, the driver's backlog, the
// UTF-8 decoder, the keys, the field) is wiped. The password from
// WARDEX.CFG, which the door keeps for the call, is found the same way:
// the search sees what is there.
TEST_P(WipedTries, NoCopyOfATryIsLeft) {
  const WipedTry& c = GetParam();
  Config config;
  config.password = "Sesame4242";
  Options options{.args = c.args,
                  .lineKind = LineKind::FdSocket,
                  .linePort = 0,
                  .isolateDev = false,
                  .tcpLineBuffers = 65536,
                  .config = config};
  if (c.hashed) {
    const Ran made = RunWithInput({"--hash-password"}, "Sesame4242\n");
    ASSERT_EQ(made.code, 0) << made.err;
    options.config->password = "";
    options.args.push_back("--password-hash=PASSWORD.HASH");
    options.prepare = [hash = made.out](const fs::path& dir) {
      const fs::path file = dir / "PASSWORD.HASH";
      std::ofstream(file) << hash;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    };
  }
  DoorRun run(options);
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), Millis(4000))) << run.Stderr();
  const std::size_t before = run.Caller().bytes.size();
  run.TypeCaller(c.typed);
  // The wrong try's message, then the field cleared for the next.
  ASSERT_TRUE(run.WaitCaller(config.wrongTryMessage.substr(0, 1), Millis(4000), before));
  ASSERT_TRUE(run.WaitCaller(FieldClear(config), Millis(6000), before)) << run.Stderr();
  // The try as typed, and upper-cased as it is compared.
  for (const std::string& form : c.forms) {
    std::string upper = form;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FoundInMemory(run.Pid(), form, 4) + FoundInMemory(run.Pid(), upper, 4), "")
        << "a copy of the try";
  }
  if (!c.hashed) {
    EXPECT_NE(
        FoundInMemory(run.Pid(), "Sesame4242", 10) + FoundInMemory(run.Pid(), "SESAME4242", 10), "")
        << "the search finds nothing";
  }
  run.CloseCaller();
  EXPECT_EQ(run.WaitExit(Millis(5000)), 255) << run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WipedTries,
    ::testing::Values(WipedTry{"Raw", {"--fd=3"}, "Zq8#Wv3!Kp\r", {"Zq8#Wv3!Kp"}},
                      WipedTry{"RawCrLf", {"--fd=3"}, "Zq8#Wv3!Kp\r\n", {"Zq8#Wv3!Kp"}},
                      WipedTry{"Telnet",
                               {"--fd=3", "--telnet"},
                               std::string("Zq8#Wv3!Kp\r\0", 12),
                               {"Zq8#Wv3!Kp"}},
                      WipedTry{"Utf8",
                               {"--fd=3", "--charset=utf8"},
                               "Zq8#Wv3!K\xC3\xA9\r",
                               {"Zq8#Wv3!K\xC3\xA9", "Zq8#Wv3!K\x82"}},
                      WipedTry{"Hashed", {"--fd=3"}, "Zq8#Wv3!Kp\r", {"Zq8#Wv3!Kp"}, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
