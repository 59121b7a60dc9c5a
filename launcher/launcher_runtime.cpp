#include "launcher_runtime.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <utility>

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
  for (const char* runtime : {"vcruntime140", "msvcp140", "concrt140", "vcomp140", "vccorlib140"}) {
    if (lower.starts_with(runtime)) return true;
  }
  return false;
}

bool isFile(const std::string& path) {
  Result<FileInfo> info = fileInfo(path);
  return info.ok() && !info->isDir;
}

// The loader adds ".dll" to a name without an extension; a final '.' says
// that there is none to add.
std::string dllFileName(const std::string& name) {
  if (name.ends_with('.')) return name.substr(0, name.size() - 1);
  if (name.find('.') == std::string::npos) return name + ".dll";
  return name;
}

// An image on the disk, read in windows of a few pages: the checks need its
// headers and import table, not the megabytes of code between them.
class ImageFile : public ImageBytes {
 public:
  explicit ImageFile(std::unique_ptr<RandomAccessFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  Result<std::string_view> read(uint64_t offset, size_t length) override {
    const bool inWindow = offset >= windowAt_ && offset - windowAt_ <= window_.size() &&
                          length <= window_.size() - (offset - windowAt_);
    if (!inWindow) {
      window_.resize(std::max(length, kWindow));
      Result<size_t> n = file_->readAt(offset, window_.data(), window_.size());
      if (!n.ok()) return n.error();
      window_.resize(*n);
      windowAt_ = offset;
      // The file shrank since it was opened.
      if (*n < length) return Error("the file ends before its size");
    }
    return std::string_view(window_).substr(offset - windowAt_, length);
  }

 private:
  static constexpr size_t kWindow = 16 * 1024;
  std::unique_ptr<RandomAccessFile> file_;
  std::string window_;
  uint64_t windowAt_ = 0;
};

// The imports of a whole image of `kind`; false when it cannot be read or is
// not whole. An image whose import table does not parse imports nothing.
bool importsOf(const std::string& path, const ProgramKind& kind, std::vector<std::string>* names) {
  Result<std::unique_ptr<RandomAccessFile>> file = RandomAccessFile::open(path);
  if (!file.ok()) return false;
  ImageFile image(std::move(*file));
  if (checkProgramImage(image, kind)) return false;
  names->clear();
  if (kind.format != ImageFormat::Pe) return true;
  Result<std::vector<std::string>> found = peImports(image);
  if (found.ok()) *names = std::move(*found);
  return true;
}

struct Walk {
  std::vector<std::string> missing;
  bool whole = true;
};

// From `exe` through the DLLs beside it that it imports, and theirs in turn.
Walk walkImports(const std::string& exe, const DllSearch& search) {
  Walk walk;
  const std::string ownFolder = parentDir(exe);
  std::set<std::string> seen;
  for (const std::string& known : search.places.knownDlls) seen.insert(asciiLower(known));
  // A PATH entry relative to the current folder is resolved against the
  // launcher's working folder, not ours: searching it here would be a guess.
  std::vector<std::string> pathFolders;
  for (const std::string& folder : search.pathFolders) {
    if (isAbsolutePath(folder) || isPathSeparator(folder.front())) pathFolders.push_back(folder);
  }
  std::deque<std::string> images = {exe};
  std::vector<std::string> names;
  while (!images.empty()) {
    const std::string image = images.front();
    images.pop_front();
    if (!importsOf(image, search.kind, &names)) {
      walk.whole = false;
      continue;
    }
    for (const std::string& imported : names) {
      const std::string name = dllFileName(imported);
      const std::string lower = asciiLower(name);
      if (!seen.insert(lower).second || isApiSet(lower)) continue;
      // A name with a folder in it is not a plain search: in doubt.
      if (name.find_first_of("\\/:") != std::string::npos) continue;
      if (isFile(joinPath({ownFolder, name}))) {
        images.push_back(joinPath({ownFolder, name}));
        continue;
      }
      if (!search.places.checks) continue;
      bool found = false;
      const std::vector<std::string>* lists[] = {&search.places.systemFolders, &pathFolders};
      for (const std::vector<std::string>* folders : lists) {
        for (const std::string& folder : *folders) {
          found = found || isFile(joinPath({folder, name}));
        }
      }
      if (!found) walk.missing.push_back(name);
    }
  }
  return walk;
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
  if (!search.places.checks) return {};
  return walkImports(exe, search).missing;
}

bool launcherInstalled(const std::string& exe, const DllSearch& search) {
  return walkImports(exe, search).whole;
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
