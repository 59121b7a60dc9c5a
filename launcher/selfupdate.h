#pragma once

#include <string>
#include <vector>

#include "config.h"

// When this run is the installed copy and the published program differs, is
// a whole program for this machine and a build of this program (the same
// OriginalFilename and ProductName as ours), swaps the copies, runs the new one
// with "--updated" and waits for it: true. A new copy that cannot be started,
// or that the system's loader ends (a status from 0xC0000000 on), is
// replaced by the running build again: false, and the run goes on. Otherwise
// false. `args` are the program's arguments, own name first.
bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args);

// Puts `data` in place of `installedCopy` through `newBuild`, written beside
// it, and keeps the running build's file as `previousCopy`. The renames back
// wait out a scanner that holds the files. False: the running build is the
// installed copy again, renamed back or, failing that, `runningBuild`
// written anew.
bool swapInBuild(const std::string& installedCopy, const std::string& previousCopy,
                 const std::string& newBuild, const std::string& data,
                 const std::string& runningBuild);

// Copies the running program over `installedCopy` unless it is that copy.
// Failures are silent.
void placeSelf(const std::string& installedCopy);
