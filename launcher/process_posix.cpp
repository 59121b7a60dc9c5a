#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "os_error_posix.h"
#include "paths.h"
#include "process.h"

extern char** environ;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both captured streams until each reaches its end.
void drain(int outFd, int errFd, ProcessOutput& output) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  char buf[1 << 16];
  for (;;) {
    int open = 0;
    for (auto& p : fds) open += p.fd >= 0;
    if (open == 0) return;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
}

uint32_t statusOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

// Whether the child ended within `watchNs`, and its status then. One that
// runs on is reaped by nobody, as an unwatched start's: we exit soon after.
bool watchEnd(pid_t pid, int64_t watchNs, uint32_t* exitStatus) {
  constexpr int64_t kStepNs = 10000000;
  for (int64_t waited = 0;; waited += kStepNs) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      *exitStatus = statusOf(status);
      return true;
    }
    if ((done < 0 && errno != EINTR) || waited >= watchNs) return false;
    struct timespec step = {0, kStepNs};
    ::nanosleep(&step, nullptr);
  }
}

}  // namespace

Result<SpawnResult> spawnProcess(const std::string& program, const ProcessOptions& options,
                                 bool wait) {
  std::string native = toNativePath(program);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe pipes[2];
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; fd++) {
    if (modes[fd] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[fd] == Stdio::Capture && fd > 0 && wait) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) {
        int e = errno;
        posix_spawn_file_actions_destroy(&actions);
        for (auto& pp : pipes) closeFd(pp.read), closeFd(pp.write);
        return osError("pipe", program, e);
      }
      pipes[fd - 1] = {p[0], p[1]};
      posix_spawn_file_actions_adddup2(&actions, p[1], fd);
    } else if (modes[fd] == Stdio::Capture) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  std::string workDir = toNativePath(options.workDir);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> argv;
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, native.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (auto& p : pipes) closeFd(p.write);
  if (rc != 0) {
    for (auto& p : pipes) closeFd(p.read);
    return osError("fork/exec", program, rc);
  }
  SpawnResult result;
  if (!wait) {
    result.running = !watchEnd(pid, options.watchNs, &result.exitStatus);
    return result;
  }

  int outFd = pipes[0].read, errFd = pipes[1].read;
  drain(outFd, errFd, result.output);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return osError("wait", program, errno);
  }
  result.exitStatus = statusOf(status);
  return result;
}

uint32_t childErrorMode(const ProcessOptions&) {
  return 0;
}
