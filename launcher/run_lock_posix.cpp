#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os_error_posix.h"

namespace {

class PosixRunLock : public RunLock {
 public:
  explicit PosixRunLock(int fd) : fd_(fd) {}
  ~PosixRunLock() override { ::close(fd_); }
  PosixRunLock(const PosixRunLock&) = delete;
  PosixRunLock& operator=(const PosixRunLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// Beside no file of the installation: the base directory's listing stays
// what the program writes there.
Result<std::unique_ptr<RunLock>> RunLock::tryTake(const std::string& baseDir, bool* busy) {
  *busy = false;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                           runLockName(baseDir) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return osError("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      *busy = true;
      return Error("the run lock is held");
    }
    return osError("flock", path, e);
  }
  return std::unique_ptr<RunLock>(new PosixRunLock(fd));
}
