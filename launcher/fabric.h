#pragma once

#include <string>
#include <string_view>

#include "embedded.h"
#include "error.h"

// Installs or refreshes the Fabric API jar in `modsDir` (which must exist).
// `apiBase` is the Modrinth API's base address.
Error installFabricAPI(const std::string& modsDir, std::string_view apiBase = modrinthApiBase);
