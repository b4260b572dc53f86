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

struct Ran {
  int code = -1;
  std::string out, err;
};

// The binary with stdin a pipe that holds `input`, then ends.
Ran RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> store{DoorRun::Binary().string()};
  store.insert(store.end(), args.begin(), args.end());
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
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  const bool written =
      write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(in[1]);
  Ran ran;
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
  if (out.size() < head.size() + 46) return false;
  const std::size_t last = out.rfind('$');
  if (out.rfind(head, 0) != 0 || out.back() != '\n' || last <= head.size() ||
      out.size() - last - 2 != 43)
    return false;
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
      EXPECT_EQ(ran.err.rfind(c.err, 0), 0u) << ran.err;
    }
  }
  // A salt of its own each time.
  EXPECT_NE(RunWithInput({"--hash-password"}, "Sesame\n").out,
            RunWithInput({"--hash-password"}, "Sesame\n").out);
}

// The stderr of a run, once it holds `needle`.
bool WaitStderr(DoorRun& run, const std::string& needle, Millis timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (run.Stderr().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

TEST(HashPassword, TwiceOnATerminalWithoutEcho) {
  struct Case {
    std::string name;
    std::string again;  // "" for a SIGTERM at the second prompt
    std::optional<int> code;
    std::string err;
  };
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
                     std::ofstream(file) << made.out;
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

}  // namespace
}  // namespace e2e
