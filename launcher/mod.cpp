#include "mod.h"

#include "console.h"
#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "http.h"
#include "layout.h"
#include "paths.h"

namespace {

// The folder of our own executable, else the current directory.
std::string besideProgram(std::string_view name) {
  if (Result<std::string> self = ownExecutablePath(); self.ok()) {
    return joinPath({parentDir(*self), name});
  }
  if (Result<std::string> cwd = currentDir(); cwd.ok()) return joinPath({*cwd, name});
  return std::string(name);
}

}  // namespace

Error installMod(const Config& config, const std::string& modsDir) {
  const std::string target = joinPath({modsDir, kModJar});
  std::string url = config.ModUrl;
  std::string expectedSha1;

  if (!config.ManifestUrl.empty()) {
    Result<std::string> document = getBytes(config.ManifestUrl);
    if (!document.ok()) return document.error();
    Result<Manifest> manifest = decodeManifest(*document);
    if (!manifest.ok()) return manifest.error();
    if (!manifest->Url.empty()) url = manifest->Url;
    if (!manifest->Sha1.empty() && asciiLower(manifest->Sha1) == asciiLower(sha1File(target))) {
      printLine("    모드가 최신입니다.");
      return Error();
    }
    expectedSha1 = manifest->Sha1;
  }

  if (!url.empty()) return download(url, target, expectedSha1);

  // No address at all: a copy shipped beside the program is taken as it is.
  Result<std::string> copy = readFile(besideProgram(kModJar));
  if (copy.ok()) return writeFile(target, *copy, kDataFileMode);
  if (!fileInfo(target).ok()) {
    printLine("    (주의) 모드 주소가 없고 " + std::string(kModJar) +
              " 도 없어 모드 없이 진행합니다.");
  }
  return Error();
}
