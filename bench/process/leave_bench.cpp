// What a caller who connects and leaves without a try costs the door, with
// and without a hashed password (--password-hash), beside each other in the
// same run. Each call is a telnet caller on loopback whose connection the
// door is started on as wardex.socket starts it (`--stdio --telnet
// --charset=auto`, the socket its stdin and stdout); the caller either
// closes at once (the door finds no carrier as it starts) or reads what
// the door sends up to the cleared input field (the charset probe, which
// it does not answer, the intro, the prompt) and then closes, saying
// nothing. The door's CPU is its own user and system time from wait4().
// Each round runs the four kinds of call at once, a thread each.
//
// Reference, in the same run: `wardex --hash-password`, which runs one
// yescrypt at the default cost, as a try (and, before, every start with a
// hash file) does.
//
// Figures: the CPU of a call with a hash file beside one without, median
// and p90, for each way of leaving; target: with a hash file no dearer
// than 1.2 times without. WARDEX_BENCH_LEAVE_CALLS sets the calls of each
// kind (40); WARDEX_BENCH_DOOR another wardex to run (an older build, to
// compare).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "figures.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

double CpuMs(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// The door's files, the example's screens for its own, in a scratch
// folder, and a hash file the door made of the password.
struct Folder : bench::ScratchFolder {
  Folder() : ScratchFolder("wardex-leave") {
    const fs::path examples = fs::path(WARDEX_SOURCE_DIR) / "examples";
    DoorFiles(bench::ReadWhole(examples / "intro.ans"), bench::ReadWhole(examples / "success.ans"),
              bench::ReadWhole(examples / "failure.ans"));
  }
};

// The door (or its --hash-password) started on the given stdin and
// stdout, in the folder, stderr to a log; its CPU and exit status once it
// ends.
struct Ended {
  double cpuMs = 0;
  int status = 0;
};

pid_t Start(const std::vector<std::string>& args, int in, int out, const Folder& folder,
            const fs::path& log) {
  const char* door = std::getenv("WARDEX_BENCH_DOOR");
  std::vector<std::string> argv{door != nullptr ? door : WARDEX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c;
  for (std::string& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  // All made before the fork: the child of a threaded program calls
  // nothing that may allocate.
  std::vector<std::string> env{"WARDEX_LOG=stderr"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("WARDEX_LOG=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setpgid(0, 0);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err < 0 || chdir(folder.dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(c[0], c.data(), envp.data());
    _exit(127);
  }
  return pid;
}

Ended Wait(pid_t pid) {
  Ended e;
  rusage u{};
  if (wait4(pid, &e.status, 0, &u) != pid) throw std::runtime_error("wait4");
  e.cpuMs = CpuMs(u);
  return e;
}

// Makes the hash file as a sysop would, and returns the CPU that took.
double MakeHash(const Folder& folder) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = Start({"--hash-password"}, in[0], out[1], folder, folder.dir / "hash.log");
  close(in[0]);
  close(out[1]);
  const std::string line = std::string(bench::Password) + "\n";
  (void)!write(in[1], line.data(), line.size());
  close(in[1]);
  std::string hash;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    hash.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  const Ended e = Wait(pid);
  if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0 || hash.rfind("$y$", 0) != 0)
    throw std::runtime_error("wardex --hash-password made no hash");
  const fs::path file = folder.dir / "PASSWORD.HASH";
  std::ofstream(file) << hash;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return e.cpuMs;
}

class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("no loopback listener");
    address_ = a;
  }
  ~Listener() { close(fd_); }
  // A caller's end and the door's end of one new connection.
  std::pair<int, int> Connect() const {
    // One connection at a time, so that the one accepted is the one made.
    const std::lock_guard<std::mutex> one(mutex_);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller < 0 ||
        connect(caller, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
      throw std::runtime_error("connect");
    const int door = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (door < 0) throw std::runtime_error("accept");
    return {caller, door};
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
  mutable std::mutex mutex_;
};

enum class Leaves { AtOnce, AfterThePrompt };

// One call: the door started on the connection, the caller gone as asked.
Ended Call(const Listener& listener, const Folder& folder, bool hashed, Leaves leaves) {
  auto [caller, door] = listener.Connect();
  std::vector<std::string> args{"--stdio", "--telnet", "--charset=auto"};
  if (hashed) args.push_back("--password-hash=PASSWORD.HASH");
  const pid_t pid =
      Start(args, door, door, folder, folder.dir / (hashed ? "hashed.log" : "plain.log"));
  close(door);
  if (leaves == Leaves::AfterThePrompt) {
    std::string got;
    pollfd p{caller, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    while (got.find(bench::FieldClear) == std::string::npos && poll(&p, 1, 10000) == 1 &&
           (n = read(caller, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    if (got.find(bench::FieldClear) == std::string::npos) {
      close(caller);
      kill(-pid, SIGKILL);
      Wait(pid);
      throw std::runtime_error("the door drew no prompt");
    }
  }
  close(caller);
  return Wait(pid);
}

void BM_ConnectAndLeave(benchmark::State& state) {
  using bench::Fixed;
  using bench::Quantile;
  for (auto _ : state) try {
      Folder folder;
      const double hashMs = MakeHash(folder);
      const Listener listener;
      struct Kind {
        const char* leaves;
        Leaves how;
        std::vector<double> plain, hashed;
      };
      std::vector<Kind> kinds{
          {"the caller closes at once", Leaves::AtOnce, {}, {}},
          {"the caller closes once the prompt is drawn", Leaves::AfterThePrompt, {}, {}}};
      const int calls = bench::EnvCount("WARDEX_BENCH_LEAVE_CALLS", 40);
      for (int i = 0; i < calls; ++i) {
        std::vector<std::thread> round;
        std::vector<std::string> errors(2 * kinds.size());
        for (std::size_t k = 0; k < kinds.size(); ++k)
          for (const bool hashed : {false, true}) {
            std::vector<double>& into = hashed ? kinds[k].hashed : kinds[k].plain;
            into.push_back(0);
            round.emplace_back([&, k, hashed, at = into.size() - 1] {
              try {
                (hashed ? kinds[k].hashed : kinds[k].plain)[at] =
                    Call(listener, folder, hashed, kinds[k].how).cpuMs;
              } catch (const std::exception& e) {
                errors[2 * k + (hashed ? 1 : 0)] = e.what();
              }
            });
          }
        for (std::thread& t : round) t.join();
        for (const std::string& e : errors)
          if (!e.empty()) throw std::runtime_error(e);
      }
      // Every hashed door took the file: none refused it.
      const std::string log = bench::ReadWhole(folder.dir / "hashed.log");
      if (log.find("HASHFiLE") != std::string::npos)
        throw std::runtime_error("the door refused the hash file: " + log.substr(0, 300));
      for (const Kind& k : kinds) {
        const double with = Quantile(k.hashed, 0.5), without = Quantile(k.plain, 0.5);
        const double ratio = without > 0 ? with / without : 0;
        bench::figures.push_back(
            {std::string("door CPU per call, ") + k.leaves + ", ms: median (p90), " +
                 std::to_string(calls) + " of each; with --password-hash",
             Fixed(with, 2) + " (" + Fixed(Quantile(k.hashed, 0.9), 2) + "), " + Fixed(ratio, 2) +
                 "x without",
             "without: " + Fixed(without, 2) + " (" + Fixed(Quantile(k.plain, 0.9), 2) +
                 "); one yescrypt (wardex --hash-password): " + Fixed(hashMs, 2),
             "<= 1.2x without", ratio <= 1.2});
        state.counters[std::string(k.how == Leaves::AtOnce ? "at_once" : "after_prompt") +
                       "_ratio"] = ratio;
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ConnectAndLeave)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv);
}
