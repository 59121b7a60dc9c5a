#pragma once

#include <memory>
#include <string>

#include "error.h"

// One run of the program at a time per base directory: two starts at once
// would reinstall together, and the second would delete the first's fresh
// files. A named mutex on Windows (its name from the base directory, so
// that letter case and separators do not matter); a lock on a file in the
// temporary folder elsewhere. Either goes with the process, however it
// ends, and no child inherits it.
class RunLock {
 public:
  // Takes the lock of `baseDir` at once, or tells through `busy` that
  // another run holds it. An error when the system has no lock to give.
  static Result<std::unique_ptr<RunLock>> tryTake(const std::string& baseDir, bool* busy);
  virtual ~RunLock() = default;
};

// The lock's name for `baseDir`: the same for every spelling of the folder
// that Windows takes as the same, and free of separators.
std::string runLockName(const std::string& baseDir);
