#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"

// The JSON documents that the program reads, as records, decoded by the rules
// of json_decode.h: the built-in configuration and the three documents that
// the installers fetch. A document that fails to decode gives no record.

// "updateKeys" is a list of at most three keys, each 128 hex digits; a key
// of another form fails the decoding like a value of the wrong type. A
// document with keys needs a "launcherUrl", beside which the update
// statement is published.
Result<Config> decodeConfig(std::string_view text);

// GitHub's latest-release answer, read by the launcher installation.
struct ReleaseAsset {
  std::string Name;
  std::string Url;
  std::string Digest;  // "sha256:<hex>" on recent releases, else empty
  bool operator==(const ReleaseAsset&) const = default;
};

struct Release {
  std::vector<ReleaseAsset> Assets;
  bool operator==(const Release&) const = default;
};

Result<Release> decodeRelease(std::string_view text);

// Modrinth's version list, read by the Fabric API installation.
struct ModVersionFile {
  std::string Url;
  std::string Name;
  bool Primary = false;
  std::map<std::string, std::string> Hashes;
  bool operator==(const ModVersionFile&) const = default;
};

struct ModVersion {
  std::string Number;
  std::vector<ModVersionFile> Files;
  bool operator==(const ModVersion&) const = default;
};

Result<std::vector<ModVersion>> decodeVersions(std::string_view text);

// The community mod's manifest.
struct Manifest {
  std::string Url;
  std::string Sha1;
  bool operator==(const Manifest&) const = default;
};

Result<Manifest> decodeManifest(std::string_view text);
