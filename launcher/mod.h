#pragma once

#include <string>

#include "config.h"
#include "error.h"

// Places the community mod "brambleholt-ui.jar" in `modsDir`.
Error installMod(const Config& config, const std::string& modsDir);
