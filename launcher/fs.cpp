#include "fs.h"

#include "fs_platform.h"
#include "paths.h"

namespace {

constexpr size_t kReadBlock = 256 * 1024;

Error readBlocks(InputFile& file, const BlockReader& onBlock) {
  std::unique_ptr<char[]> buf(new char[kReadBlock]);
  for (;;) {
    Result<size_t> n = file.read(buf.get(), kReadBlock);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error();
    if (Error e = onBlock(std::string_view(buf.get(), *n))) return e;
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
