#pragma once

#include <string>
#include <vector>

// The built-in settings, decoded from the compiled-in document (documents.h).
struct Config {
  std::string ServerAddress;  // host:port of the community game server
  std::string ModUrl;         // the community mod jar
  std::string ManifestUrl;    // the mod manifest; empty: none
  std::string LauncherUrl;    // the newest build of this program; empty: no self-update
  // Public keys trusted to sign update statements, each the 64 bytes X‖Y of
  // a P-256 point. Empty: a keyless build, which takes updates unsigned.
  std::vector<std::string> UpdateKeys;
};
