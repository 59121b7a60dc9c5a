#include "run_lock.h"

#include "digest.h"
#include "paths.h"

std::string runLockName(const std::string& baseDir) {
  Result<std::string> digest = sha256Hex(asciiLower(cleanPath(baseDir)));
  // Without a digest every folder shares one lock: runs wait for each other
  // more often, never run together.
  return "ZELKORA-Setup-" + (digest.ok() ? digest->substr(0, 32) : std::string("any"));
}
