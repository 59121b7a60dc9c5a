#pragma once

// Stand-in Windows programs from this folder, copied into a fresh folder that
// is put alone on PATH for the scope, with what they record read back.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../testutil.h"

class Standins {
 public:
  // `programs` by their Windows names, e.g. "tasklist.exe"; the others are
  // missing from PATH.
  explicit Standins(std::initializer_list<std::string> programs = {})
      : path_("PATH", dir_.native() + "/bin"),
        pathExt_("PATHEXT", std::nullopt),
        logDir_("STANDIN_DIR", dir_.native()) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.native() + "/bin");
    for (const std::string& name : programs) {
      fs::copy_file(source(name), dir_.native() + "/bin/" + name);
    }
  }

  // The argument lists of each start of `program` ("tasklist"), own name left out.
  std::vector<std::vector<std::string>> calls(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    std::ifstream log(dir_.native() + "/" + program + ".log");
    for (std::string line; std::getline(log, line);) {
      out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return out;
  }

  // A file that a stand-in wrote into the log folder.
  std::string recorded(const std::string& name) const { return slurp(dir_.native() + "/" + name); }

  // The Windows build's stand-ins are programs built with the tests.
  static std::string source(const std::string& name) {
#ifdef _WIN32
    return std::string(ZELKORA_STANDINS_DIR) + "/" + name;
#else
    return std::string(TESTS_SOURCE_DIR) + "/support/standins/" + name;
#endif
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv pathExt_;
  ScopedEnv logDir_;
};
