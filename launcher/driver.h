#pragma once

#include <string>
#include <vector>

#include "error.h"

// One installation run; `args` are the program's arguments, own name first.
// No error when the run completed or was handed over to an updated copy.
Error run(const std::vector<std::string>& args);

// The entry: calls run, shows a fatal error and waits for Enter. Returns the
// exit status.
int programMain(const std::vector<std::string>& args);
