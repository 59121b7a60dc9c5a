#pragma once

#include <string>

#include "error.h"

// Puts the portable Windows build of Prism Launcher from the project's latest
// GitHub release into `dir`.
Error installPrism(const std::string& dir);
