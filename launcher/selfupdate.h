#pragma once

#include <string>
#include <vector>

#include "config.h"

// When this run is the installed copy and the published program differs,
// swaps the copies, runs the new one with "--updated" and waits for it:
// true. Otherwise false. `args` are the program's arguments, own name first.
bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args);

// Copies the running program over `installedCopy` unless it is that copy.
// Failures are silent.
void placeSelf(const std::string& installedCopy);
