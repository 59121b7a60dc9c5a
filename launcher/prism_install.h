#pragma once

#include <string>
#include <string_view>

#include "embedded.h"
#include "error.h"

// Puts the portable Windows build of Prism Launcher from the project's latest
// GitHub release into `dir`. `apiBase` is the GitHub REST API's base address.
Error installPrism(const std::string& dir, std::string_view apiBase = githubApiBase);
