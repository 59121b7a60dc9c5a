#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fs_platform.h"
#include "os_error_posix.h"
#include "paths.h"

static mode_t applyUmask(int mode) {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return static_cast<mode_t>(mode) & ~mask;
}

static Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// Windows refuses to replace a read-only file or a folder; so do we, so that
// both systems fail the same writes.
static Error checkWritableTarget(const std::string& native, const std::string& path) {
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Error();
  if (S_ISDIR(st.st_mode)) return osError("open", path, EISDIR);
  if ((st.st_mode & S_IWUSR) == 0) return osError("open", path, EACCES);
  return Error();
}

// lstat: a write replaces a link with a file of its own.
bool writeWouldLeaveUnchanged(const std::string& path, int mode) {
  std::string native = toNativePath(path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & 07777) != applyUmask(mode)) return false;
  return ::lstat((native + ".tmp").c_str(), &st) != 0 && errno == ENOENT;
}

namespace {

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~PosixInputFile() override { ::close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  Result<uint64_t> size() override { return size_; }
  Result<size_t> read(char* buffer, size_t capacity) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return osError("read", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
  uint64_t size_;
};

// A file opened for reading, with its size. A folder is refused as Windows
// refuses it, at the open.
struct OpenedForRead {
  int fd;
  uint64_t size;
};

Result<OpenedForRead> openForRead(const std::string& path) {
  int fd = ::open(toNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  struct stat st;
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (e != 0) {
    ::close(fd);
    return osError("read", path, e);
  }
  return OpenedForRead{fd, static_cast<uint64_t>(st.st_size)};
}

}  // namespace

// Linux reads ahead on its own when reads are sequential: no hint needed.
Result<std::unique_ptr<InputFile>> InputFile::open(const std::string& path, bool) {
  auto opened = openForRead(path);
  if (!opened.ok()) return opened.error();
  return std::unique_ptr<InputFile>(new PosixInputFile(opened->fd, path, opened->size));
}

namespace {

class PosixRandomAccessFile : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  uint64_t size() const override { return size_; }
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t capacity) override {
    size_t got = 0;
    while (got < capacity) {
      ssize_t n = ::pread(fd_, buffer + got, capacity - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return osError("read", path_, errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

 private:
  int fd_;
  std::string path_;
  uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::open(const std::string& path) {
  auto opened = openForRead(path);
  if (!opened.ok()) return opened.error();
  return std::unique_ptr<RandomAccessFile>(
      new PosixRandomAccessFile(opened->fd, path, opened->size));
}

// Makes a rename in the folder of `native` durable. The new content is in
// place already, so a folder that cannot be synced (some file systems
// refuse it) does not fail the write.
static void syncFolderOf(const std::string& native) {
  size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : native.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

// The temporary file has a fixed name beside the target, so that one left
// behind by a run that was killed while writing is taken over by the next
// write of the same file instead of staying forever. A lock held until the
// rename tells it from one that another run is writing right now: that write
// fails rather than mixing the two. The locked descriptor, or -1 with
// `*error` set.
static int lockTempFile(const std::string& temp, int* error) {
  for (int attempt = 0; attempt < 3; attempt++) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = errno;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno;
      ::close(fd);
      return -1;
    }
    // The writer that held the lock may have renamed this file into place.
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && ::stat(temp.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      if (::ftruncate(fd, 0) == 0) return fd;
      *error = errno;
      ::close(fd);
      return -1;
    }
    ::close(fd);
  }
  *error = EWOULDBLOCK;
  return -1;
}

// What a file that another program holds looks like here. A refusal of the
// rights (EACCES, EPERM) passes with no wait.
static bool inUseErrno(int e) {
  return e == EBUSY || e == ETXTBSY || e == EWOULDBLOCK;
}

namespace {

class PosixStagedFile : public StagedFile {
 public:
  PosixStagedFile(int lock, std::string path, std::string native, std::string temp)
      : lock_(lock), path_(std::move(path)), native_(std::move(native)), temp_(std::move(temp)) {}
  ~PosixStagedFile() override {
    if (lock_ < 0) return;
    ::unlink(temp_.c_str());
    ::close(lock_);
  }
  PosixStagedFile(const PosixStagedFile&) = delete;
  PosixStagedFile& operator=(const PosixStagedFile&) = delete;

  Error replaceTarget(bool* inUse) override {
    if (::rename(temp_.c_str(), native_.c_str()) != 0) {
      *inUse = inUseErrno(errno);
      return osError("rename", path_, errno);
    }
    ::close(lock_);
    lock_ = -1;
    syncFolderOf(native_);
    return Error();
  }

 private:
  int lock_;
  std::string path_;
  std::string native_;
  std::string temp_;
};

class PosixHeldHandle : public HeldHandle {
 public:
  explicit PosixHeldHandle(std::string path) : path_(std::move(path)) {}
  Error rename(const std::string& to, bool* inUse) override {
    return renameFileAttempt(path_, to, inUse);
  }

 private:
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<StagedFile>> StagedFile::create(const std::string& path,
                                                       std::string_view data, int mode,
                                                       bool* inUse) {
  std::string native = toNativePath(path);
  if (Error e = checkWritableTarget(native, path)) return e;
  std::string temp = native + ".tmp";
  int error = 0;
  int lock = lockTempFile(temp, &error);
  if (lock < 0) {
    *inUse = inUseErrno(error);
    return osError("open", path, error);
  }
  std::unique_ptr<StagedFile> staged(new PosixStagedFile(lock, path, native, temp));
  // Written through a second descriptor: closing it reports data that never
  // reached the disk before the rename, while the lock stays.
  int fd = ::fcntl(lock, F_DUPFD_CLOEXEC, 0);
  Error err = fd < 0 ? osError("open", path, errno) : writeAll(fd, data, path);
  if (!err && ::fchmod(fd, applyUmask(mode)) != 0) err = osError("chmod", path, errno);
  // On the disk before the rename: after a power cut the name must never
  // lead to data that was not written.
  if (!err && ::fsync(fd) != 0) err = osError("sync", path, errno);
  if (fd >= 0 && ::close(fd) != 0 && !err) err = osError("close", path, errno);
  if (err) return err;
  return staged;
}

// Nothing to hold: only whether the file is there to be renamed.
Result<std::unique_ptr<HeldHandle>> HeldHandle::open(const std::string& path, bool* inUse) {
  struct stat st;
  if (::stat(toNativePath(path).c_str(), &st) != 0) {
    *inUse = inUseErrno(errno);
    return osError("open", path, errno);
  }
  return std::unique_ptr<HeldHandle>(new PosixHeldHandle(path));
}

Error makeDir(const std::string& path, int mode) {
  std::string native = toNativePath(path);
  if (::mkdir(native.c_str(), static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    struct stat st;
    if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return osError("mkdir", path, e);
  }
  return Error();
}

Error notAFolderError(const std::string& path) {
  return osError("mkdir", path, ENOTDIR);
}

Error removeFile(const std::string& path) {
  if (::unlink(toNativePath(path).c_str()) != 0) return osError("remove", path, errno);
  return Error();
}

Error renameFileAttempt(const std::string& from, const std::string& to, bool* inUse) {
  if (::rename(toNativePath(from).c_str(), toNativePath(to).c_str()) != 0) {
    *inUse = inUseErrno(errno);
    return osError("rename " + from, to, errno);
  }
  return Error();
}

Result<FileInfo> fileInfo(const std::string& path) {
  struct stat st;
  if (::stat(toNativePath(path).c_str(), &st) != 0) return osError("stat", path, errno);
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

Result<std::string> currentDir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return osError("getwd", ".", errno);
  buf.resize(std::strlen(buf.c_str()));
  return fromNativePath(buf);
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* dir = ::opendir(toNativePath(path).c_str());
  if (dir == nullptr) return osError("open", path, errno);
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

Result<std::string> ownExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return osError("readlink", "/proc/self/exe", errno);
  buf.resize(static_cast<size_t>(n));
  return fromNativePath(buf);
}

namespace {
class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Error write(std::string_view data) override { return writeAll(fd_, data, path_); }
  Error flush() override {
    if (::fsync(fd_) != 0) return osError("sync", path_, errno);
    return Error();
  }
  Error close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return osError("close", path_, errno);
    return Error();
  }

 private:
  int fd_;
  std::string path_;
};
}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, int mode) {
  std::string native = toNativePath(path);
  if (Error e = checkWritableTarget(native, path)) return e;
  int fd =
      ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  return std::unique_ptr<OutputFile>(new PosixOutputFile(fd, path));
}
