#pragma once

#include <optional>
#include <string>

// The value of an environment variable; nullopt when unset.
std::optional<std::string> lookupEnv(const std::string& name);

// The value, or empty text when unset.
std::string getEnv(const std::string& name);

// The separator of the PATH list on this system (';' on Windows).
char pathListSeparator();

#include <vector>

// The program's arguments, its own name first, as UTF-8 text. POSIX takes
// them from main's argv; Windows reads the process's own command line.
std::vector<std::string> programArguments(int argc, char** argv);
