#include "run_lock.h"

#include <windows.h>

#include "os_error_win.h"

namespace {

class WinRunLock : public RunLock {
 public:
  explicit WinRunLock(HANDLE mutex) : mutex_(mutex) {}
  ~WinRunLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  WinRunLock(const WinRunLock&) = delete;
  WinRunLock& operator=(const WinRunLock&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

// In the session's namespace: the base directory lives in the player's own
// profile.
Result<std::unique_ptr<RunLock>> RunLock::tryTake(const std::string& baseDir, bool* busy) {
  *busy = false;
  const std::wstring name = widen("Local\\" + runLockName(baseDir));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return osError("CreateMutex", baseDir, GetLastError());
  // An abandoned mutex was held by a run that died: ours now.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    return std::unique_ptr<RunLock>(new WinRunLock(mutex));
  }
  const DWORD code = GetLastError();
  CloseHandle(mutex);
  if (waited == WAIT_TIMEOUT) {
    *busy = true;
    return Error("the run lock is held");
  }
  return osError("WaitForSingleObject", baseDir, code);
}
