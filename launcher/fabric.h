#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "documents.h"
#include "embedded.h"
#include "error.h"

// Installs or refreshes the Fabric API jar in `modsDir` (which must exist).
// `apiBase` is the Modrinth API's base address.
Error installFabricAPI(const std::string& modsDir, std::string_view apiBase = modrinthApiBase);

// The address of Modrinth's list of Fabric API versions for 1.21.11 and the
// Fabric loader.
std::string fabricVersionsUrl(std::string_view apiBase);

// The file that the installation takes from that list: the pinned version's
// (else the first version's) last primary file, else its first file; or the
// error the installation fails with.
Result<ModVersionFile> chooseFabricFile(const std::vector<ModVersion>& versions);
