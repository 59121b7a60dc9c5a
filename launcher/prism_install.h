#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents.h"
#include "error.h"

// The portable Windows builds of Prism Launcher that a release holds: the
// MSVC build, which needs the Visual C++ runtime, and the MinGW-w64 build,
// which needs none.
enum class PrismBuild { Msvc, MinGw };

// The files that the last unpack of the launcher's archive wrote, relative
// to the base directory, and which build they are. Kept in the base
// directory as kLauncherEntryList. A reinstall rewrites it first, marked
// `installing`, still naming the files it is about to remove, and writes it
// unmarked after the last entry: a reinstall cut off anywhere leaves a list
// that says so, never none.
struct LauncherEntries {
  PrismBuild build = PrismBuild::Msvc;
  std::vector<std::string> files;
  bool installing = false;
  // Judged from a walk of a folder from before lists, not written by the
  // archive: images only, never its plugins, jars or translations.
  bool judged = false;
  bool operator==(const LauncherEntries&) const = default;
};
constexpr std::string_view kLauncherEntryList = "zelkora-launcher-files.txt";

// The list in `dir`; nothing when there is none or it cannot be read (a
// folder installed before lists were kept). A list that an earlier build
// judged from a walk, unmarked, names the launcher first or alone (an
// archive's names it last, after the rest): it reads as judged too. Lines
// may end in CRLF.
std::optional<LauncherEntries> readLauncherEntries(const std::string& dir);

// Writes the list into `dir`, whole and on the disk.
Error writeLauncherEntries(const std::string& dir, const LauncherEntries& entries);

// The launcher's latest release, as the GitHub REST API at `apiBase` (its
// base address) tells it: one request.
Result<Release> latestRelease(std::string_view apiBase);

// The release's first asset that isPortableWindowsZip takes for `build`;
// an error when it has none.
Result<ReleaseAsset> portableAsset(const Release& release, PrismBuild build);

// Whether `archive` has the SHA-256 that `asset` gives; an asset without
// one, or with an algorithm we do not know, is taken as before. An error
// only when the digest cannot be computed, which is no mismatch.
Result<bool> archiveDigestMatches(const ReleaseAsset& asset, std::string_view archive);

// Puts the portable Windows build `build` of Prism Launcher, held in
// `archive` (downloaded and checked), into `dir`. Nothing in `dir` changes
// until "prismlauncher.exe" is renamed aside (a rename works on a running
// image under Windows): when that fails, the error says so and nothing else
// has changed. Then the list is rewritten marked as installing, the files of
// `previous` (a build installed before) are removed, the archive is
// unpacked with "prismlauncher.exe" last, and the list of what was written
// is written last of all: an install cut off at any point leaves a folder
// that does not count as installed.
Error installPrism(const std::string& dir, std::string_view archive, PrismBuild build,
                   const LauncherEntries* previous = nullptr);

// The address of the launcher's latest release on the GitHub REST API.
std::string latestReleaseUrl(std::string_view apiBase);

// Whether the program takes a release asset of this name for the portable
// Windows build `build`; it takes the first such asset of the release.
bool isPortableWindowsZip(std::string_view name, PrismBuild build = PrismBuild::Msvc);
