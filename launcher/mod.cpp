#include "mod.h"

#include "console.h"
#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "http.h"
#include "http_url.h"
#include "layout.h"
#include "paths.h"
#include "statement_fetch.h"

namespace {

// The folder of our own executable, else the current directory.
std::string besideProgram(std::string_view name) {
  if (Result<std::string> self = ownExecutablePath(); self.ok()) {
    return joinPath({parentDir(*self), name});
  }
  if (Result<std::string> cwd = currentDir(); cwd.ok()) return joinPath({*cwd, name});
  return std::string(name);
}

// No address at all: a copy shipped beside the program is taken as it is.
Error installFromBeside(const std::string& target) {
  Result<std::string> copy = readFile(besideProgram(kModJar));
  if (copy.ok()) return writeFile(target, *copy, kDataFileMode);
  if (!fileInfo(target).ok()) {
    printLine("    (주의) 모드 주소가 없고 " + std::string(kModJar) +
              " 도 없어 모드 없이 진행합니다.");
  }
  return Error();
}

std::string shownAddress(const std::string& url) {
  Result<Url> parsed = parseUrl(url);
  return parsed.ok() ? redactedText(*parsed) : std::string("(잘못된 주소)");
}

// A keyed build takes the jar that the verified statement names, and no
// other: the manifest and the fixed address are never read.
Error installSignedMod(const std::string& target, StatementFetch& statements) {
  const FetchedStatement& fetched = statements.get();
  switch (fetched.outcome) {
    case FetchOutcome::kNoAnswer:
      return Error(fetched.reason);
    case FetchOutcome::kFacility:
      return Error("이 PC에서 서명을 확인하지 못했어요: " + fetched.reason);
    case FetchOutcome::kRefused:
      return Error("서명이 확인된 업데이트 정보가 없어 모드를 받지 않았어요.");
    case FetchOutcome::kVerified:
      break;
  }
  if (!fetched.statement.Mod) return installFromBeside(target);
  const StatementMod& mod = *fetched.statement.Mod;
  if (Result<std::string> onDisk = readFile(target); onDisk.ok()) {
    Result<std::string> sha256 = sha256Hex(*onDisk);
    if (sha256.ok() && *sha256 == mod.Sha256) {
      printLine("    모드가 최신입니다.");
      return Error();
    }
  }
  Result<HttpResponse> answer = getCapped(httpClient(), mod.Url, mod.Size);
  if (!answer.ok()) return answer.error();
  Result<std::string> sha256 = sha256Hex(answer->body);
  if (!sha256.ok()) return sha256.error();
  if (answer->body.size() != mod.Size || *sha256 != mod.Sha256) {
    return Error("SHA256 불일치: " + shownAddress(mod.Url));
  }
  return writeFile(target, answer->body, kDataFileMode);
}

}  // namespace

Error installMod(const Config& config, const std::string& modsDir) {
  StatementFetch statements(config);
  return installMod(config, modsDir, statements);
}

Error installMod(const Config& config, const std::string& modsDir, StatementFetch& statements) {
  const std::string target = joinPath({modsDir, kModJar});
  if (!config.UpdateKeys.empty()) return installSignedMod(target, statements);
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
  return installFromBeside(target);
}
