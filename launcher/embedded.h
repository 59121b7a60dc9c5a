#pragma once

#include <span>
#include <string_view>

// Data compiled into the program.

// The built-in configuration document.
extern const std::string_view configJSON;

// Base addresses of the GitHub and Modrinth APIs: scheme, host and optional
// port, without a trailing slash.
extern const std::string_view githubApiBase;
extern const std::string_view modrinthApiBase;

// The version this build was made as, MAJOR.MINOR.PATCH[.BUILD][-LABEL]
// ("0.0.0-dev" when none was given): what an update may not go below.
extern const std::string_view ownVersion;

// The community icon (an ICO file).
extern const std::string_view iconData;

// One entry of the appearance tree; paths use '/' and start with "prism".
struct EmbeddedEntry {
  std::string_view path;
  bool isDir;
  std::string_view data;
};

// The appearance tree in walk order: depth first, each folder before its
// contents, the entries of a folder in byte order of their names.
std::span<const EmbeddedEntry> prismFiles();
