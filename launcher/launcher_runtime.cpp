#include "launcher_runtime.h"

#include <deque>
#include <set>

#include "env.h"
#include "fs.h"
#include "paths.h"

namespace {

// Names that the loader resolves through the API-set schema, not a file.
bool isApiSet(const std::string& lowerName) {
  return lowerName.starts_with("api-ms-") || lowerName.starts_with("ext-ms-");
}

// The Visual C++ runtime's DLLs, which Windows does not ship.
bool isVcRuntime(const std::string& name) {
  std::string lower = asciiLower(name);
  return lower.starts_with("vcruntime140") || lower.starts_with("msvcp140");
}

bool isFile(const std::string& path) {
  Result<FileInfo> info = fileInfo(path);
  return info.ok() && !info->isDir;
}

// The imports of one image, or nothing when it is in doubt.
std::vector<std::string> importsOf(const std::string& path, const ProgramKind& kind) {
  Result<std::string> bytes = readFile(path);
  if (!bytes.ok() || checkProgramImage(*bytes, kind)) return {};
  Result<std::vector<std::string>> names = peImports(*bytes);
  if (!names.ok()) return {};
  return *names;
}

}  // namespace

DllSearch dllSearch() {
  DllSearch search;
  search.kind = runningProgramKind();
  search.places = dllPlaces();
  search.pathFolders = splitList(getEnv("PATH"), pathListSeparator());
  return search;
}

std::vector<std::string> missingDlls(const std::string& exe, const DllSearch& search) {
  std::vector<std::string> missing;
  if (!search.places.checks) return missing;
  const std::string ownFolder = parentDir(exe);
  std::set<std::string> seen;
  for (const std::string& known : search.places.knownDlls) seen.insert(asciiLower(known));
  std::deque<std::string> images = {exe};
  while (!images.empty()) {
    const std::string image = images.front();
    images.pop_front();
    for (const std::string& name : importsOf(image, search.kind)) {
      const std::string lower = asciiLower(name);
      if (!seen.insert(lower).second || isApiSet(lower)) continue;
      // A name with a folder in it is not a plain search: in doubt.
      if (name.find_first_of("\\/:") != std::string::npos) continue;
      if (isFile(joinPath({ownFolder, name}))) {
        images.push_back(joinPath({ownFolder, name}));
        continue;
      }
      bool found = false;
      for (const auto* folders : {&search.places.systemFolders, &search.pathFolders}) {
        for (const std::string& folder : *folders) {
          found = found || isFile(joinPath({folder, name}));
        }
      }
      if (!found) missing.push_back(name);
    }
  }
  return missing;
}

Error checkLauncherDlls(const std::string& launcherExe, const DllSearch& search) {
  std::vector<std::string> missing = missingDlls(launcherExe, search);
  if (missing.empty()) return Error();
  std::string names;
  bool runtime = false;
  for (const std::string& name : missing) {
    names += (names.empty() ? "" : ", ") + name;
    runtime = runtime || isVcRuntime(name);
  }
  std::string message = "런처를 시작할 수 없습니다. 필요한 파일이 없습니다: " + names;
  if (runtime) {
    message +=
        ". \"Microsoft Visual C++ 재배포 가능 패키지 (x64)\"가 필요합니다. "
        "https://aka.ms/vs/17/release/vc_redist.x64.exe 에서 내려받아 설치한 뒤 "
        "바탕화면 바로가기로 다시 실행해 주세요.";
  }
  return Error(message);
}
