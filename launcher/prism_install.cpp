#include "prism_install.h"

#include <vector>

#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "http.h"
#include "layout.h"
#include "paths.h"
#include "zip_unpack.h"

namespace {

constexpr std::string_view kReleasePath = "/repos/PrismLauncher/PrismLauncher/releases/latest";
constexpr std::string_view kSha256Prefix = "sha256:";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

bool isPortableWindowsZip(std::string_view name, PrismBuild build) {
  // The MinGW build for ARM is named "MinGW-arm64", never "MinGW-w64".
  const std::string_view kind =
      build == PrismBuild::MinGw ? "Windows-MinGW-w64-Portable" : "Windows-MSVC-Portable";
  return contains(name, kind) && name.ends_with(".zip") && !contains(name, "arm64") &&
         !contains(name, "ARM64");
}

namespace {

// The list's first line names the build; every other line is one file or a
// mark. A mark starts with '*', which no Windows file name holds; an earlier
// build of this program reads one as a file that is missing, and installs
// the launcher again.
constexpr std::string_view kMsvcLine = "build MSVC";
constexpr std::string_view kMinGwLine = "build MinGW-w64";
constexpr std::string_view kInstallingMark = "* installing";
constexpr std::string_view kJudgedMark = "* judged by a walk";

// A scanner may hold the exe for a few seconds; the launcher that was just
// asked to close may take as long to let go of its image.
constexpr int64_t kAsidePatienceNs = 10000000000;

// Inside `dir`, never beside or above it: the list is a file that anything
// on the PC could have changed.
std::optional<std::string> pathInside(const std::string& dir, std::string_view name) {
  const std::string path = joinPath({dir, name});
  const std::string root = cleanPath(dir);
  if (path.size() <= root.size() + 1 || !samePath(path.substr(0, root.size()), root) ||
      path[root.size()] != '\\') {
    return std::nullopt;
  }
  return path;
}

void removeEntries(const std::string& dir, const LauncherEntries& entries) {
  for (const std::string& name : entries.files) {
    // One that stays is overwritten or judged by the next run.
    if (std::optional<std::string> path = pathInside(dir, name)) {
      static_cast<void>(removeFile(*path));
    }
  }
}

}  // namespace

std::optional<LauncherEntries> readLauncherEntries(const std::string& dir) {
  Result<std::string> text = readFile(joinPath({dir, kLauncherEntryList}));
  if (!text.ok()) return std::nullopt;
  LauncherEntries entries;
  std::string_view rest = *text;
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // An editor may have saved it with CRLF; no file name ends in '\r'.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      if (line == kMinGwLine) entries.build = PrismBuild::MinGw;
      if (line == kMinGwLine || line == kMsvcLine) continue;
    }
    if (line == kInstallingMark) {
      entries.installing = true;
    } else if (line == kJudgedMark) {
      entries.judged = true;
    } else if (!line.empty() && !line.starts_with('*')) {
      entries.files.emplace_back(line);
    }
  }
  if (!entries.installing &&
      (entries.files.size() < 2 || !samePath(entries.files.back(), kLauncherExe))) {
    entries.judged = true;
  }
  return entries;
}

Error writeLauncherEntries(const std::string& dir, const LauncherEntries& entries) {
  std::string text(entries.build == PrismBuild::MinGw ? kMinGwLine : kMsvcLine);
  text += '\n';
  if (entries.installing) text += std::string(kInstallingMark) + '\n';
  if (entries.judged) text += std::string(kJudgedMark) + '\n';
  for (const std::string& name : entries.files) text += name + '\n';
  return writeFile(joinPath({dir, kLauncherEntryList}), text, kDataFileMode);
}

std::string latestReleaseUrl(std::string_view apiBase) {
  return std::string(apiBase) + std::string(kReleasePath);
}

Result<Release> latestRelease(std::string_view apiBase) {
  Result<std::string> document = getBytes(latestReleaseUrl(apiBase));
  if (!document.ok()) return document.error();
  return decodeRelease(*document);
}

Result<ReleaseAsset> portableAsset(const Release& release, PrismBuild build) {
  for (const ReleaseAsset& asset : release.Assets) {
    if (!isPortableWindowsZip(asset.Name, build)) continue;
    if (asset.Url.empty()) break;
    return asset;
  }
  return Error("Windows 포터블 zip 을 찾지 못했습니다");
}

Result<bool> archiveDigestMatches(const ReleaseAsset& asset, std::string_view archive) {
  std::string_view digest = asset.Digest;
  if (!digest.starts_with(kSha256Prefix)) return true;
  digest.remove_prefix(kSha256Prefix.size());
  Result<std::string> actual = sha256Hex(archive);
  if (!actual.ok()) return actual.error();
  return asciiLower(digest) == *actual;
}

Error installPrism(const std::string& dir, std::string_view archive, PrismBuild build,
                   const LauncherEntries* previous) {
  // The one step that a running launcher or a scanner can refuse comes
  // before anything is removed. A leftover of an earlier reinstall goes first,
  // or the rename could not replace it.
  const std::string exe = joinPath({dir, kLauncherExe});
  const std::string aside = joinPath({dir, kLauncherAside});
  if (isFile(aside)) static_cast<void>(removeFile(aside));
  const bool movedAside = isFile(exe);
  if (movedAside) {
    if (Error e = renameFilePatiently(exe, aside, kAsidePatienceNs)) {
      return Error::wrap(
          "런처 파일(prismlauncher.exe)을 바꿀 수 없습니다. 런처나 백신 프로그램이 쓰고 있을 수 "
          "있습니다. 런처를 닫고 다시 실행해 주세요: %w",
          e);
    }
  }
  // Still naming what it is about to remove: a reinstall cut off from here on
  // is finished, with the same removals, by the next run.
  LauncherEntries installing{
      build, previous != nullptr ? previous->files : std::vector<std::string>{}, true};
  Error listed = makeDirs(dir, kDirMode);
  if (!listed) listed = writeLauncherEntries(dir, installing);
  if (listed) {
    if (movedAside) static_cast<void>(renameFile(aside, exe));
    return listed;
  }
  // Another build's files must not stay beside this one: its Qt would load
  // the other's plugins.
  removeEntries(dir, installing);
  LauncherEntries written{build, {}};
  if (Error e = unpackZip(archive, dir, kLauncherExe, &written.files)) return e;
  if (Error e = writeLauncherEntries(dir, written)) return e;
  // One that still runs goes at a later start.
  if (movedAside) static_cast<void>(removeFile(aside));
  return Error();
}
