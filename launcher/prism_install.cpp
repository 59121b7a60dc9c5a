#include "prism_install.h"

#include <vector>

#include "digest.h"
#include "documents.h"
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

bool isPortableWindowsZip(std::string_view name) {
  return contains(name, "Windows-MSVC-Portable") && name.ends_with(".zip") &&
         !contains(name, "arm64") && !contains(name, "ARM64");
}

namespace {

// Only a SHA-256 digest is checked; an asset without one, or with an
// algorithm we do not know, is taken as before.
Error checkDigest(const ReleaseAsset& asset, std::string_view archive) {
  std::string_view digest = asset.Digest;
  if (!digest.starts_with(kSha256Prefix)) return Error();
  digest.remove_prefix(kSha256Prefix.size());
  Result<std::string> actual = sha256Hex(archive);
  if (!actual.ok()) return actual.error();
  if (asciiLower(digest) != *actual) return Error("SHA256 불일치: " + asset.Url);
  return Error();
}

}  // namespace

std::string latestReleaseUrl(std::string_view apiBase) {
  return std::string(apiBase) + std::string(kReleasePath);
}

Error installPrism(const std::string& dir, std::string_view apiBase) {
  Result<std::string> document = getBytes(latestReleaseUrl(apiBase));
  if (!document.ok()) return document.error();
  Result<Release> release = decodeRelease(*document);
  if (!release.ok()) return release.error();

  const ReleaseAsset* chosen = nullptr;
  for (const ReleaseAsset& asset : release->Assets) {
    if (isPortableWindowsZip(asset.Name)) {
      chosen = &asset;
      break;
    }
  }
  if (chosen == nullptr || chosen->Url.empty()) {
    return Error("Windows 포터블 zip 을 찾지 못했습니다");
  }

  Result<std::string> archive = getBytes(chosen->Url);
  if (!archive.ok()) return archive.error();
  if (Error e = checkDigest(*chosen, *archive)) return e;
  return unpackZip(*archive, dir, kLauncherExe);
}
