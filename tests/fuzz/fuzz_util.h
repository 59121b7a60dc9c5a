#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz targets.

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fuzzFail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// A fresh folder for one fuzzing process: under ZELKORA_FUZZ_SCRATCH when
// set, else in memory when /dev/shm is there. Removed at a normal exit only;
// scripts/fuzz.sh gives each run a scratch folder that it removes itself.
inline std::filesystem::path fuzzScratchDir(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base;
  if (const char* chosen = std::getenv("ZELKORA_FUZZ_SCRATCH"); chosen && *chosen) {
    base = chosen;
  } else if (fs::is_directory("/dev/shm", ec)) {
    base = "/dev/shm";
  } else {
    base = fs::temp_directory_path();
  }
  std::string templ = (base / ("zelkora-fuzz-" + name + "-XXXXXX")).native();
  if (::mkdtemp(templ.data()) == nullptr)
    fuzzFail("cannot make a scratch folder in " + base.native());
  static std::vector<fs::path> made;
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const fs::path& p : made) fs::remove_all(p, ignored);
    });
  }
  made.push_back(templ);
  return templ;
}

// The input cut at every NUL byte.
inline std::vector<std::string> splitAtNul(std::string_view input) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      parts.emplace_back(input.substr(start));
      return parts;
    }
    parts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
}
