#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "statement_fetch.h"

// When this run is the installed copy and the published program differs, is
// a whole program for this machine and a build of this program (the
// OriginalFilename and ProductName compiled into this one), swaps the
// copies, runs the new one with "--updated" and waits for it: true. A whole
// program that is not a build of this one is declined with a warning line.
// A new copy that cannot be started, or that the system's loader ends (a
// status from 0xC0000000 on), is replaced by the running build again: false,
// and the run goes on. Otherwise false. `args` are the program's arguments,
// own name first.
//
// A keyed build (one with `UpdateKeys`) takes only the build that a
// verified update statement names, from `statements`: not older than its
// own version, and with the statement's size and SHA-256. Any answer that
// is not such a statement keeps the running build with one warning line; an
// expired statement is announced and still followed.
bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args, StatementFetch& statements);
bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args);

// Puts `data` in place of `installedCopy` through `newBuild`, written beside
// it, and keeps the running build's file as `previousCopy`. A scanner that
// holds the new build is waited out (with a line saying so) before the
// installed copy moves; one that holds it past the patience declines the
// update (with a warning line), the installed copy untouched. False: the
// running build is the installed copy, never moved, renamed back or,
// failing that, `runningBuild` written anew.
bool swapInBuild(const std::string& installedCopy, const std::string& previousCopy,
                 const std::string& newBuild, const std::string& data,
                 const std::string& runningBuild);

// Copies the running program over `installedCopy` unless it is that copy.
// Failures are silent.
void placeSelf(const std::string& installedCopy);
