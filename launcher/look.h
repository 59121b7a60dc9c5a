#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error.h"

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// Merges key=value pairs into a settings file, keeping every other line.
Error setCfg(const std::string& path, const SettingPairs& pairs);

// Writes the appearance pack under `baseDir` and merges the launcher-wide
// settings into its "prismlauncher.cfg".
Error installLook(const std::string& baseDir);
