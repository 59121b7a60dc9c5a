#include "fs_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os_error_posix.h"
#include "paths.h"

bool flushesFileByFile() {
  return false;
}

void startWriteback(const std::string& path) {
  int fd = ::open(toNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
  ::close(fd);
}

Error syncFileSystem(const std::string& folder) {
  const std::string native = toNativePath(folder);
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return osError("open", folder, errno);
  Error err;
  if (::syncfs(fd) != 0) err = osError("sync", folder, errno);
  ::close(fd);
  return err;
}
