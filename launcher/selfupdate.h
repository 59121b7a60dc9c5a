#pragma once

#include <string>
#include <vector>

#include "config.h"

// When this run is the installed copy and the published program differs and
// is a whole program for this machine, swaps the copies, runs the new one
// with "--updated" and waits for it: true. A new copy that cannot be started,
// or that the system's loader ends (a status from 0xC0000000 on), is
// replaced by the running build again: false, and the run goes on. Otherwise
// false. `args` are the program's arguments, own name first.
bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args);

// Copies the running program over `installedCopy` unless it is that copy.
// Failures are silent.
void placeSelf(const std::string& installedCopy);
