#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The file system, with paths in Windows form (see paths.h). On Windows only
// the read-only attribute follows from a mode: a mode without the owner's
// write bit makes a read-only file. Elsewhere the mode is applied as given,
// and a file without the owner's write bit is refused as a write target the
// way Windows refuses a read-only file.

constexpr int kDataFileMode = 0644;
constexpr int kProgramFileMode = 0755;
constexpr int kUnpackedFileMode = 0666;
constexpr int kDirMode = 0755;

struct FileInfo {
  bool isDir = false;
  uint64_t size = 0;
};

Result<std::string> readFile(const std::string& path);

// Reads the file from start to end in blocks of at most 256 KiB, handing each
// to `onBlock` (an empty file gives none), so that memory stays the same
// whatever the file's size. The block lives only during the call. An error
// from `onBlock` stops the read and is returned as it is.
using BlockReader = std::function<Error(std::string_view block)>;
Error readFileBlocks(const std::string& path, const BlockReader& onBlock);

// A file read at any offset: a check of a large file reads the parts it
// needs and nothing else.
class RandomAccessFile {
 public:
  static Result<std::unique_ptr<RandomAccessFile>> open(const std::string& path);
  virtual ~RandomAccessFile() = default;
  virtual uint64_t size() const = 0;
  // Up to `capacity` bytes from `offset`; fewer only at the end of the file.
  virtual Result<size_t> readAt(uint64_t offset, char* buffer, size_t capacity) = 0;
};

// Writes `data` as the whole new content of `path`: into a temporary file
// beside it that is flushed to the disk and then replaces the target, so
// that a write that fails, or a power cut, leaves the old file whole. A
// failed write removes its temporary file, on Windows through the file's
// own handle before it is closed, so that no program that opens it as it
// closes can keep it; one left by a killed run is taken over by the next
// write of `path`. A file that holds `data` already,
// with the attributes that the write would give it, is left as it is.
Error writeFile(const std::string& path, std::string_view data, int mode);

// Creates `path` and all missing parents; an existing folder is success.
Error makeDirs(const std::string& path, int mode);

// Removes a file (not a folder).
Error removeFile(const std::string& path);

// Renames a file, replacing a file that already has the new name.
Error renameFile(const std::string& from, const std::string& to);

// renameFile and writeFile that, while the file is in use (a sharing
// violation, access denied: an on-access scanner holds a program it has
// just seen run), try again with growing pauses for up to `patienceNs`.
// The patient write writes its temporary file once and keeps it open: only
// the rename is tried again. A temporary file that cannot be made because
// another program holds a leftover of that name counts as in use. The
// patient rename calls `onWait` (when set) once, before the first pause.
Error renameFilePatiently(const std::string& from, const std::string& to, int64_t patienceNs,
                          const std::function<void()>& onWait = nullptr);
Error writeFilePatiently(const std::string& path, std::string_view data, int mode,
                         int64_t patienceNs);

class HeldHandle;

// A file made ready for a rename that nobody can refuse. On Windows it is
// held open with delete access, which a program that holds it without delete
// sharing (an on-access scanner) refuses, and which then keeps such programs
// out until the rename; closed when the object goes. POSIX lets no program
// stop a rename: nothing is held there, and the rename is a plain one.
class HeldFile {
 public:
  HeldFile(std::string path, std::unique_ptr<HeldHandle> handle);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Renames the held file to `to`, replacing a file of that name; at once,
  // without waiting.
  Error renameTo(const std::string& to);

 private:
  std::string path_;
  std::unique_ptr<HeldHandle> handle_;
};

// Holds `path` for a rename. While another program holds it, tries again
// with growing pauses for up to `patienceNs`, and calls `onWait` (when set)
// once, before the first pause.
Result<std::unique_ptr<HeldFile>> holdForRename(const std::string& path, int64_t patienceNs,
                                                const std::function<void()>& onWait = nullptr);

// A fault seam for tests: while set, each attempt of the patient calls asks
// it first and fails as told. It is given the attempt's source and target:
// for a write's rename, an empty source and the target; for holding a file,
// the file and an empty target; for a held file's rename, the file and the
// new name. Empty: none.
enum class FileFault { None, InUse, Fails };
using FileFaultSeam = std::function<FileFault(const std::string& from, const std::string& to)>;
void setFileFaultSeam(FileFaultSeam seam);

Result<FileInfo> fileInfo(const std::string& path);

// Whether `path` is there and is no folder.
bool isFile(const std::string& path);

// The process's current directory, in Windows form.
Result<std::string> currentDir();

// The names in one folder, without "." and "..", in no particular order.
Result<std::vector<std::string>> listDir(const std::string& path);

// The full path of the running program's own executable, in Windows form.
Result<std::string> ownExecutablePath();

// A file written in pieces: created when missing, truncated when present.
// The archive unpack streams entries through it.
class OutputFile {
 public:
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path, int mode);
  virtual ~OutputFile() = default;
  virtual Error write(std::string_view data) = 0;
  // Puts what was written on the disk, so that a power cut after a rename
  // never leaves the name over data that was lost.
  virtual Error flush() = 0;
  virtual Error close() = 0;
};
