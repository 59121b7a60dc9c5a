#pragma once

#include <string>
#include <string_view>

#include "embedded.h"
#include "error.h"

// Puts the portable Windows build of Prism Launcher from the project's latest
// GitHub release into `dir`. `apiBase` is the GitHub REST API's base address.
Error installPrism(const std::string& dir, std::string_view apiBase = githubApiBase);

// The address of the launcher's latest release on the GitHub REST API.
std::string latestReleaseUrl(std::string_view apiBase);

// Whether the program takes a release asset of this name for the portable
// Windows build; it takes the first such asset of the release.
bool isPortableWindowsZip(std::string_view name);
