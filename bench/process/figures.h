// What the benchmarks share: their figures, kept for the table each prints
// at the end (name, the door's figure, the reference measured beside it,
// the target and whether it was met), the few numbers they are made of,
// reading /proc of a process that may be ending, and the main that runs
// the benchmarks, prints the table and fails when a figure could not be
// measured.
//
// A figure is measured or it is not: one whose input is missing (no art,
// no reference program) is told as not measured, with what was missing,
// and the run exits non-zero; it is never reported as met.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string name;
  std::string door;
  std::string reference;
  std::string target;
  bool met;
  bool measured = true;
};

inline std::vector<Figure> figures;

// A figure that could not be measured, and why: what was missing.
inline void NotMeasured(const std::string& name, const std::string& why) {
  figures.push_back({name, "not measured: " + why, "-", "-", false, false});
}

inline std::string Fixed(double v, int digits) {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", digits, v);
  return s;
}

// The value at a share q (0-1) of the sorted values; 0 when there are none.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
}

inline double Median(std::vector<double> v) {
  return Quantile(std::move(v), 0.5);
}

// "median (min-max)" of the runs, with the digits given.
inline std::string Spread(const std::vector<double>& v, int digits) {
  if (v.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return Fixed(Median(v), digits) + " (" + Fixed(*lo, digits) + "-" + Fixed(*hi, digits) + ")";
}

// A whole file of /proc, read with plain reads: a process that ends while
// it is read makes the read fail (ESRCH), which streams would throw for.
// Nothing when it cannot be read whole.
inline std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg says.
inline std::string LoadAverage() {
  const std::optional<std::string> load = ReadProcFile("/proc/loadavg");
  if (!load) return "unknown";
  std::size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field)
    end = load->find(' ', end + (field > 0 ? 1 : 0));
  return load->substr(0, end);
}

// Each benchmark that ended in an error, with its message.
class ErrorsKept : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) errors.push_back(run.benchmark_name() + ": " + run.error_message);
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<std::string> errors;
};

inline int PrintTable(const std::vector<std::string>& errors, const std::string& loadAtStart) {
  std::printf("\n| figure | door | reference | target | met |\n|---|---|---|---|---|\n");
  bool missing = !errors.empty();
  for (const Figure& f : figures) {
    std::printf("| %s | %s | %s | %s | %s |\n", f.name.c_str(), f.door.c_str(), f.reference.c_str(),
                f.target.c_str(),
                !f.measured ? "not measured"
                : f.met     ? "yes"
                            : "NO");
    missing = missing || !f.measured;
  }
  std::printf("\nload average (1, 5, 15 min): %s at the start, %s at the end\n",
              loadAtStart.c_str(), LoadAverage().c_str());
  for (const std::string& e : errors) std::printf("NOT MEASURED: %s\n", e.c_str());
  std::fflush(stdout);
  return missing ? 1 : 0;
}

// The benchmarks, then the table; non-zero when any figure was not
// measured. A caller gone mid-write is no crash.
inline int Main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string load = LoadAverage();
  ErrorsKept reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return PrintTable(reporter.errors, load);
}

}  // namespace bench
