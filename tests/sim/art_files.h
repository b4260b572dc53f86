// Screens read at run time: the ANSI art collection beside the clone, the
// example's, and files a test writes. The collection is no part of the
// clone; a test that needs it says where it looked and fails without it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sim {

// Every .ans file under root (any letter case), in name order.
inline std::vector<std::filesystem::path> ScreensUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".ans") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the end rule lets through: up to the first 0x1A after the first
// byte; one 0x1A for an empty file.
inline std::string Passed(const std::string& file) {
  if (file.empty()) return "\x1a";
  return file.substr(0, std::max<std::size_t>(1, file.find('\x1a', 1)));
}

}  // namespace sim
