// What the process benchmarks share: their figures, kept for the table
// each prints at the end (name, the door's figure, the reference beside it,
// the target and whether it was met), the few numbers they are made of,
// and the main that runs the benchmarks and prints the table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string name;
  std::string door;
  std::string reference;
  std::string target;
  bool met;
};

inline std::vector<Figure> figures;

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

inline void PrintTable() {
  std::printf("\n| figure | door | reference | target | met |\n|---|---|---|---|---|\n");
  for (const Figure& f : figures)
    std::printf("| %s | %s | %s | %s | %s |\n", f.name.c_str(), f.door.c_str(), f.reference.c_str(),
                f.target.c_str(), f.met ? "yes" : "NO");
  std::fflush(stdout);
}

// The benchmarks, then the table. A caller gone mid-write is no crash.
inline int Main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}

}  // namespace bench
