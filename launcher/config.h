#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The built-in settings.
struct Config {
  std::string ServerAddress;  // host:port of the community game server
  std::string ModUrl;         // the community mod jar
  std::string ManifestUrl;    // the mod manifest; empty: none
  std::string LauncherUrl;    // the newest build of this program; empty: no self-update
};

Result<Config> decodeConfig(std::string_view json);
