#pragma once

#include <string>

// The built-in settings, decoded from the compiled-in document (documents.h).
struct Config {
  std::string ServerAddress;  // host:port of the community game server
  std::string ModUrl;         // the community mod jar
  std::string ManifestUrl;    // the mod manifest; empty: none
  std::string LauncherUrl;    // the newest build of this program; empty: no self-update
};
