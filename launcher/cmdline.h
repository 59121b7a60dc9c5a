#pragma once

#include <string>
#include <string_view>
#include <vector>

// One argument quoted by the rules that the standard Windows argument
// parsing (CommandLineToArgvW, the C runtime) reverses exactly.
std::string quoteWindowsArg(std::string_view arg);

// The argument list, program name first, as one Windows command line.
std::string windowsCommandLine(const std::vector<std::string>& args);
