// One try at the password against a yescrypt hash, as the door checks it
// with --password-hash: the try upper-cased, hashed with the file's
// setting, compared. At libxcrypt's default cost (count 5, "$y$j9T$", what
// --hash-password makes) and at dearer ones beside it, for the choice of
// cost: each repetition is a single try, the median their figure.
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#include "door/password.h"
#include "linux/linux_files.h"
#include "text/short_text.h"

namespace {

// Loads a hash of SESAME at the cost count given (0: libxcrypt's default)
// as the door's hash, through a file as the door reads it.
std::string LoadHashOfCost(int count) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn("$y$", count, nullptr, 0, setting.data(), setting.size()) == nullptr)
    throw std::runtime_error("crypt_gensalt_rn");
  crypt_data data{};
  if (crypt_rn("SESAME", setting.data(), &data, sizeof data) == nullptr)
    throw std::runtime_error("crypt_rn");
  char path[] = "/tmp/wardex-hash-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::ofstream(path) << data.output << "\n";
  // The door reads its files through the installed file system.
  static text::LinuxFileSystem files;
  text::InstallFileSystem(&files);
  const std::string fault = door::PasswordHashFault(path);
  if (!fault.empty()) {
    unlink(path);
    throw std::runtime_error("the door refuses the hash file: " + fault);
  }
  door::LoadPasswordHash(path);
  unlink(path);
  const std::string hash = data.output;
  return hash.substr(0, hash.find('$', 3) + 4);  // "$y$" and the cost's parameters
}

// The memory one try takes at its peak, in MiB: measured in a child of its
// own, whose peak is nothing but the try's.
double PeakMiBOfOneTry(const text::Text255& typed) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    benchmark::DoNotOptimize(door::TryIsRight(typed));
    getrusage(RUSAGE_SELF, &after);
    const double mib = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    _exit(write(pipeFds[1], &mib, sizeof mib) == sizeof mib ? 0 : 1);
  }
  close(pipeFds[1]);
  double mib = -1;
  if (pid < 0 || read(pipeFds[0], &mib, sizeof mib) != sizeof mib) mib = -1;
  close(pipeFds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return mib;
}

void BM_PasswordCheck(benchmark::State& state) {
  std::string prefix;
  try {
    prefix = LoadHashOfCost(static_cast<int>(state.range(0)));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const text::Text255 typed("sesamx");  // a wrong try: what an attacker's costs
  for (auto _ : state) benchmark::DoNotOptimize(door::TryIsRight(typed));
  state.counters["try_peak_MiB"] = PeakMiBOfOneTry(typed);
  state.SetLabel(prefix + (state.range(0) == 0 ? " (the default)" : ""));
  door::ResetPasswordState();
}
BENCHMARK(BM_PasswordCheck)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(101)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasswordCheck)
    ->Arg(6)
    ->Arg(7)
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
