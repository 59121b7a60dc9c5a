#pragma once

#include <string>

#include "error.h"

// Installs or refreshes the Fabric API jar in `modsDir` (which must exist).
Error installFabricAPI(const std::string& modsDir);
