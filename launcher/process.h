#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

enum class Stdio { Null, Inherit, Capture };

struct ProcessOptions {
  // Program name first: a name without a folder is looked up through PATH
  // and PATHEXT; a path is started as given.
  std::vector<std::string> args;
  // Empty: the program's own current directory.
  std::string workDir;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // For a start that does not wait: how long to watch for an early end
  // (SpawnResult tells whether it came), and whether the system's error
  // dialogs (a missing DLL, a bad image) are off for the child, so that its
  // failure is ours to report.
  int64_t watchNs = 0;
  bool noErrorDialogs = false;
};

struct ProcessOutput {
  std::string out;
  std::string err;
};

// Starts the program and waits for it. Fails when it cannot be started or
// ends with a non-zero exit status ("exit status N").
Result<ProcessOutput> runProcess(const ProcessOptions& options);

// Starts the program and does not wait for it.
Error startProcess(const ProcessOptions& options);

// Starts the program and watches it for `options.watchNs`: its exit status
// when it ended by then, nothing when it runs on.
Result<std::optional<uint32_t>> startWatched(const ProcessOptions& options);

// "exit status N", or "exit status 0xN" from 65,536 on.
std::string exitStatusText(uint32_t status);

// The executable search, as pure logic: `name` without a folder is looked
// for in the current directory and then in each folder of `pathList`
// (separated by `separator`), trying the extensions of `pathExt` (default
// ".COM;.EXE;.BAT;.CMD"). A match in the current directory that is not the
// same file as the one PATH yields makes the look-up fail, unless
// `noCurrentDir` is set, which leaves the current directory out.
struct LookupEnv {
  std::string pathList;
  char separator = ';';
  std::optional<std::string> pathExt;
  bool noCurrentDir = false;
  std::string cwd;
  std::function<bool(const std::string&)> isFile;
};
Result<std::string> lookPath(const std::string& name, const LookupEnv& env);

// Platform part: starts `program` (a path) with `args` (program name first).
// When `wait` is false the child's streams must all be Null or Inherit.
struct SpawnResult {
  uint32_t exitStatus = 0;
  // Not waited for, and still running when the watch ended.
  bool running = false;
  ProcessOutput output;
};
Result<SpawnResult> spawnProcess(const std::string& program, const ProcessOptions& options,
                                 bool wait);
