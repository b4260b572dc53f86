// What the benchmarks that run the built door share for setting it up: a
// folder of its own with the door's files, a loopback port nobody listens
// on, a file read whole, a count from the environment and milliseconds.
//
// The door's WARDEX.CFG is the same in each: the password "Sesame", the
// intro named, FAIL.ANS and OK.ANS, three tries, five minutes, the input
// field at row 12, column 30, ten cells wide (cleared with FieldClear).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace bench {

namespace fs = std::filesystem;

constexpr const char* Password = "Sesame";
// The input field as DoorConfig places it: the dialogue clears it before
// each try, with the cursor moved there and ten blanks.
inline const std::string FieldClear = "\x1b[12;30H" + std::string(10, ' ');

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A whole file; empty when it cannot be read.
inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A positive whole number from the environment, or `otherwise`.
inline int EnvCount(const char* name, int otherwise) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : otherwise;
}

// A loopback port nobody listens on now.
inline std::uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  if (s >= 0) close(s);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

// WARDEX.CFG with the intro screen given.
inline std::string DoorConfig(const std::string& intro) {
  std::string cfg;
  for (const char* v : {Password, intro.c_str(), "NO", "FAIL.ANS", "OK", "OK.ANS", "BAD", "EMPTY",
                        "PW?", "*", "3", "5", "14", "11", "30", "12", "30", "10"})
    cfg += std::string(v) + "\r\n";
  return cfg;
}

// A folder made under /tmp for one run (its name begins with `prefix`),
// removed with all in it at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string t = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir = t;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  void Write(const fs::path& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The door's files in the folder, or in the folder `under` inside it:
  // INTRO.ANS, the two outcome screens and WARDEX.CFG.
  void DoorFiles(const std::string& intro, const std::string& ok, const std::string& fail,
                 const fs::path& under = {}) const {
    fs::create_directories(dir / under);
    Write(under / "INTRO.ANS", intro);
    Write(under / "OK.ANS", ok);
    Write(under / "FAIL.ANS", fail);
    Write(under / "WARDEX.CFG", DoorConfig("INTRO.ANS"));
  }

  fs::path dir;
};

}  // namespace bench
