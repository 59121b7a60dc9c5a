#include "fs.h"

#include <algorithm>
#include <chrono>
#include <optional>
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

// The seam's answer for one attempt, as the error that the attempt would
// give; nothing when the attempt is to run.
std::optional<Error> injectedFault(const std::string& from, const std::string& to, bool* inUse) {
  const FileFault fault = faultSeam() ? faultSeam()(from, to) : FileFault::None;
  if (fault == FileFault::None) return std::nullopt;
  *inUse = fault == FileFault::InUse;
  const std::string& name = to.empty() ? from : to;
  return Error(*inUse ? "open " + name + ": the file is in use"
                      : "open " + name + ": a fault of the test");
}

template <class Attempt>
Error patiently(int64_t patienceNs, Attempt attempt,
                const std::function<void()>& onWait = nullptr) {
  int64_t pause = kFirstPauseNs;
  for (int64_t waited = 0;; waited += pause, pause = std::min(pause * 2, kLongestPauseNs)) {
    bool inUse = false;
    Error e = attempt(&inUse);
    if (!e || !inUse || waited >= patienceNs) return e;
    if (waited == 0 && onWait) onWait();
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(pause, patienceNs - waited)));
  }
}

// A repeat run writes most files with the bytes that they hold already:
// left alone, they cost a read instead of a flushed write and a rename.
bool holdsAlready(const std::string& path, std::string_view data, int mode) {
  if (!writeWouldLeaveUnchanged(path, mode)) return false;
  Result<std::unique_ptr<InputFile>> file = InputFile::open(path, false);
  if (!file.ok()) return false;
  Result<uint64_t> size = (*file)->size();
  if (!size.ok() || *size != data.size()) return false;
  std::string_view rest = data;
  Error e = readBlocks(**file, [&rest](std::string_view block) {
    if (rest.substr(0, block.size()) != block) return Error("differs");
    rest.remove_prefix(block.size());
    return Error();
  });
  return !e && rest.empty();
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

bool isFile(const std::string& path) {
  Result<FileInfo> info = fileInfo(path);
  return info.ok() && !info->isDir;
}

Error renameFile(const std::string& from, const std::string& to) {
  bool inUse = false;
  return renameFileAttempt(from, to, &inUse);
}

Error writeFile(const std::string& path, std::string_view data, int mode) {
  if (holdsAlready(path, data, mode)) return Error();
  bool inUse = false;
  Result<std::unique_ptr<StagedFile>> staged = StagedFile::create(path, data, mode, &inUse);
  if (!staged.ok()) return staged.error();
  return (*staged)->replaceTarget(&inUse);
}

Error renameFilePatiently(const std::string& from, const std::string& to, int64_t patienceNs,
                          const std::function<void()>& onWait) {
  return patiently(
      patienceNs,
      [&](bool* inUse) {
        if (std::optional<Error> fault = injectedFault(from, to, inUse)) return *fault;
        return renameFileAttempt(from, to, inUse);
      },
      onWait);
}

// Writing again at each attempt would leave the scanner a fresh file to
// open each time, and delete the one it holds.
Error writeFilePatiently(const std::string& path, std::string_view data, int mode,
                         int64_t patienceNs) {
  if (holdsAlready(path, data, mode)) return Error();
  std::unique_ptr<StagedFile> staged;
  return patiently(patienceNs, [&](bool* inUse) {
    if (!staged) {
      Result<std::unique_ptr<StagedFile>> made = StagedFile::create(path, data, mode, inUse);
      if (!made.ok()) return made.error();
      staged = std::move(*made);
    }
    if (std::optional<Error> fault = injectedFault("", path, inUse)) return *fault;
    return staged->replaceTarget(inUse);
  });
}

HeldFile::HeldFile(std::string path, std::unique_ptr<HeldHandle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

HeldFile::~HeldFile() = default;

Error HeldFile::renameTo(const std::string& to) {
  bool inUse = false;
  if (std::optional<Error> fault = injectedFault(path_, to, &inUse)) return *fault;
  return handle_->rename(to, &inUse);
}

Result<std::unique_ptr<HeldFile>> holdForRename(const std::string& path, int64_t patienceNs,
                                                const std::function<void()>& onWait) {
  std::unique_ptr<HeldFile> held;
  Error e = patiently(
      patienceNs,
      [&](bool* inUse) {
        if (std::optional<Error> fault = injectedFault(path, "", inUse)) return *fault;
        Result<std::unique_ptr<HeldHandle>> handle = HeldHandle::open(path, inUse);
        if (!handle.ok()) return handle.error();
        held = std::make_unique<HeldFile>(path, std::move(*handle));
        return Error();
      },
      onWait);
  if (e) return e;
  return held;
}

void setFileFaultSeam(FileFaultSeam seam) {
  faultSeam() = std::move(seam);
}
