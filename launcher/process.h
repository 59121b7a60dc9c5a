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
  // For a start that does not wait: how long to watch for an early end or
  // for a sign that the child is past loading (SpawnResult tells which came
  // first), and whether the loader's dialog (a missing DLL, a bad image) is
  // off for the child, so that its failure is ours to report. Only that
  // dialog, because the child keeps its error mode for life and passes it on
  // to what it starts: the game's crash dialogs must stay.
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

// How a watched start ended: the program showed that it is past loading
// (on Windows, it waits for input or has a window; POSIX has no such sign),
// it ended (with `exitStatus`), or it was still loading when the watch ran
// out.
enum class WatchEnd { PastLoading, Exited, TimedOut };
struct Watched {
  WatchEnd end = WatchEnd::PastLoading;
  uint32_t exitStatus = 0;
};

// Starts the program and watches it for up to `options.watchNs`. An error,
// with the system's reason, when it cannot be started at all.
Result<Watched> startWatched(const ProcessOptions& options);

// What Windows' loader said by ending a process before it ran: a DLL it
// needs is missing (0xC0000135), or an image it took is no good, one for
// another machine (0xC000007B) or a DLL without an entry point that another
// imports (0xC0000139). None for any other status.
enum class LoaderVerdict { None, MissingModule, BadImage };
LoaderVerdict loaderVerdict(uint32_t exitStatus);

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
  // Not waited for, and seen past loading during the watch (running too).
  bool pastLoading = false;
  ProcessOutput output;
};
Result<SpawnResult> spawnProcess(const std::string& program, const ProcessOptions& options,
                                 bool wait);

// Platform part: the error mode (Windows' SEM_* flags) that a child started
// with `options` is given: the program's own, with SEM_FAILCRITICALERRORS
// added for `noErrorDialogs`. 0 where the system has none.
uint32_t childErrorMode(const ProcessOptions& options);
