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

bool isWholeImage(const std::string& path, const ProgramKind& kind) {
  std::vector<std::string> names;
  return importsOf(path, kind, &names);
}

}  // namespace

LauncherCheck checkLauncher(const std::string& exe, const std::vector<std::string>* listed,
                            const DllSearch& search) {
  LauncherCheck check;
  const std::string ownFolder = parentDir(exe);
  auto fail = [&](const std::string& path) {
    if (!check.installed) return;
    check.installed = false;
    check.broken = path.substr(std::min(path.size(), ownFolder.size() + 1));
  };
  std::set<std::string> listedKeys;
  if (listed != nullptr) {
    for (const std::string& name : *listed) {
      const std::string path = joinPath({ownFolder, name});
      listedKeys.insert(asciiLower(path));
      if (!isFile(path)) fail(path);
    }
  }
  auto isListed = [&](const std::string& path) {
    return listed == nullptr || listedKeys.count(asciiLower(path)) > 0;
  };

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
      fail(image);
      continue;
    }
    check.judged.push_back(image.substr(std::min(image.size(), ownFolder.size() + 1)));
    for (const std::string& imported : names) {
      const std::string name = dllFileName(imported);
      const std::string lower = asciiLower(name);
      if (!seen.insert(lower).second || isApiSet(lower)) continue;
      // A name with a folder in it is not a plain search: in doubt.
      if (name.find_first_of("\\/:") != std::string::npos) continue;
      const std::string beside = joinPath({ownFolder, name});
      if (isFile(beside)) {
        // What the archive did not put there is judged only as the loader
        // would take it; one it would fail on is moved aside, never a reason
        // to download the launcher again. A runtime DLL that is not ours may
        // be whole and outdated, which the loader fails on later (0xC0000139):
        // the system's is the one to take.
        if (isListed(beside) || (!isVcRuntime(name) && isWholeImage(beside, search.kind))) {
          images.push_back(beside);
          continue;
        }
        check.strays.push_back(beside);
      }
      if (!search.places.checks) continue;
      bool found = false;
      for (const std::string& folder : search.places.systemFolders) {
        found = found || isFile(joinPath({folder, name}));
      }
      // The loader passes over an image for another machine on PATH.
      for (const std::string& folder : pathFolders) {
        found = found || isWholeImage(joinPath({folder, name}), search.kind);
      }
      if (!found) check.missing.push_back(name);
    }
  }
  return check;
}

DllSearch dllSearch() {
  DllSearch search;
  search.kind = runningProgramKind();
  search.places = dllPlaces();
  search.pathFolders = splitList(getEnv("PATH"), pathListSeparator());
  return search;
}

Error missingDllsError(const std::vector<std::string>& missing, bool runtimeHint) {
  if (missing.empty()) return Error();
  std::string names;
  bool runtime = false;
  for (const std::string& name : missing) {
    names += (names.empty() ? "" : ", ") + name;
    runtime = runtime || (runtimeHint && isVcRuntime(name));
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

bool missesVcRuntime(const std::vector<std::string>& missing) {
  return std::any_of(missing.begin(), missing.end(), isVcRuntime);
}

std::string movedAsideName(const std::string& path) {
  return path + ".zelkora-moved";
}
