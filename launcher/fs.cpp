#include "fs.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "fs_platform.h"
#include "paths.h"

namespace {

constexpr size_t kReadBlock = 256 * 1024;
constexpr int64_t kFirstPauseNs = 50000000;
constexpr int64_t kLongestPauseNs = 1000000000;

Error readBlocks(InputFile& file, const BlockReader& onBlock) {
  std::unique_ptr<char[]> buf(new char[kReadBlock]);
  for (;;) {
    Result<size_t> n = file.read(buf.get(), kReadBlock);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error();
    if (Error e = onBlock(std::string_view(buf.get(), *n))) return e;
  }
}

FileFaultSeam& faultSeam() {
  static FileFaultSeam seam;
  return seam;
}

template <class Attempt>
Error patiently(const std::string& from, const std::string& to, int64_t patienceNs,
                Attempt attempt) {
  int64_t pause = kFirstPauseNs;
  for (int64_t waited = 0;; waited += pause, pause = std::min(pause * 2, kLongestPauseNs)) {
    const FileFault fault = faultSeam() ? faultSeam()(from, to) : FileFault::None;
    bool inUse = fault == FileFault::InUse;
    Error e = fault == FileFault::None ? attempt(&inUse)
              : inUse                  ? Error("open " + to + ": the file is in use")
                                       : Error("open " + to + ": a fault of the test");
    if (!e || !inUse || waited >= patienceNs) return e;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(pause, patienceNs - waited)));
  }
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Result<std::unique_ptr<InputFile>> file = InputFile::open(path, false);
  if (!file.ok()) return file.error();
  Result<uint64_t> size = (*file)->size();
  if (!size.ok()) return size.error();
  std::string data;
  data.reserve(static_cast<size_t>(*size));
  Error err = readBlocks(**file, [&data](std::string_view block) {
    data.append(block);
    return Error();
  });
  if (err) return err;
  return data;
}

Error readFileBlocks(const std::string& path, const BlockReader& onBlock) {
  // Read once from start to end: the cache may read ahead and drop early.
  Result<std::unique_ptr<InputFile>> file = InputFile::open(path, true);
  if (!file.ok()) return file.error();
  return readBlocks(**file, onBlock);
}

Error makeDirs(const std::string& path, int mode) {
  if (Result<FileInfo> info = fileInfo(path); info.ok()) {
    if (info->isDir) return Error();
    return notAFolderError(path);
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != "." && !samePath(parent, path)) {
    if (Error e = makeDirs(parent, mode)) return e;
  }
  return makeDir(path, mode);
}

Error renameFile(const std::string& from, const std::string& to) {
  bool inUse = false;
  return renameFileAttempt(from, to, &inUse);
}

Error writeFile(const std::string& path, std::string_view data, int mode) {
  bool inUse = false;
  return writeFileAttempt(path, data, mode, &inUse);
}

Error renameFilePatiently(const std::string& from, const std::string& to, int64_t patienceNs) {
  return patiently(from, to, patienceNs,
                   [&](bool* inUse) { return renameFileAttempt(from, to, inUse); });
}

Error writeFilePatiently(const std::string& path, std::string_view data, int mode,
                         int64_t patienceNs) {
  return patiently("", path, patienceNs,
                   [&](bool* inUse) { return writeFileAttempt(path, data, mode, inUse); });
}

void setFileFaultSeam(FileFaultSeam seam) {
  faultSeam() = std::move(seam);
}
