#include <windows.h>

#include <algorithm>
#include <thread>

#include "cmdline.h"
#include "os_error_win.h"
#include "process.h"

namespace {

// Handles of this process that one child gets as its standard streams. All
// of them are inheritable; every one is closed when the spawn is done.
class ChildStreams {
 public:
  ChildStreams() = default;
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;
  ~ChildStreams() {
    closeChildEnds();
    for (HANDLE& h : readEnds) closeHandle(h);
  }

  void closeChildEnds() {
    for (HANDLE& h : child) closeHandle(h);
  }

  HANDLE child[3] = {nullptr, nullptr, nullptr};
  // Our ends of the output and error pipes, when captured.
  HANDLE readEnds[2] = {nullptr, nullptr};

 private:
  static void closeHandle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

// Fills `streams.child[index]` for one standard stream of the child.
Error openChildStream(int index, Stdio mode, bool wait, const std::string& program,
                      ChildStreams& streams) {
  SECURITY_ATTRIBUTES sa = inheritable();
  if (mode == Stdio::Inherit) {
    static const DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE own = GetStdHandle(kStd[index]);
    // Without a stream of our own, the child gets none either.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return Error();
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &streams.child[index], 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
      return osError("fork/exec", program, GetLastError());
    }
    return Error();
  }
  if (mode == Stdio::Capture && index > 0 && wait) {
    HANDLE read = nullptr;
    if (!CreatePipe(&read, &streams.child[index], &sa, 0)) {
      return osError("pipe", program, GetLastError());
    }
    streams.readEnds[index - 1] = read;
    // Our end stays with us; a child holding it would keep the pipe open.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return Error();
  }
  // Null, and the captures that cannot be read: the null device.
  HANDLE nul = CreateFileW(L"NUL", index == 0 ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return osError("open", "NUL", GetLastError());
  streams.child[index] = nul;
  return Error();
}

void readAll(HANDLE h, std::string& sink) {
  char buf[1 << 16];
  for (;;) {
    DWORD got = 0;
    // The end of the pipe shows as ERROR_BROKEN_PIPE once the child is done.
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) return;
    sink.append(buf, got);
  }
}

// Reads both captured streams to their ends, the error stream on a thread of
// its own, so that a child blocked on a full pipe never waits for us.
void drain(HANDLE out, HANDLE err, ProcessOutput& output) {
  std::thread errReader;
  if (err != nullptr) errReader = std::thread([&] { readAll(err, output.err); });
  if (out != nullptr) readAll(out, output.out);
  if (errReader.joinable()) errReader.join();
}

BOOL CALLBACK isWindowOf(HWND window, LPARAM processId) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // FALSE stops the enumeration: one is enough.
  return owner != static_cast<DWORD>(processId);
}

// The loader ends a process before any of its code runs: one that waits for
// input, or has made a window, is past every verdict of the loader.
bool pastLoading(const PROCESS_INFORMATION& info) {
  if (WaitForInputIdle(info.hProcess, 0) == 0) return true;
  return !EnumWindows(isWindowOf, static_cast<LPARAM>(info.dwProcessId));
}

// Watches the child for up to `watchNs`, until it ends or is past loading.
void watch(const PROCESS_INFORMATION& info, int64_t watchNs, SpawnResult& result) {
  constexpr ULONGLONG kStepMs = 50;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(watchNs / 1000000);
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD step = static_cast<DWORD>(now >= deadline ? 0 : std::min(kStepMs, deadline - now));
    if (WaitForSingleObject(info.hProcess, step) == WAIT_OBJECT_0) {
      DWORD status = 0;
      result.running = !GetExitCodeProcess(info.hProcess, &status);
      result.exitStatus = result.running ? 0 : status;
      return;
    }
    // WaitForInputIdle answers at once for a process that has ended, too:
    // the end is looked for again.
    if (pastLoading(info) && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
      result.running = result.pastLoading = true;
      return;
    }
    if (step == 0) {
      result.running = true;
      return;
    }
  }
}

}  // namespace

uint32_t childErrorMode(const ProcessOptions& options) {
  const UINT own = GetErrorMode();
  return options.noErrorDialogs ? own | SEM_FAILCRITICALERRORS : own;
}

Result<SpawnResult> spawnProcess(const std::string& program, const ProcessOptions& options,
                                 bool wait) {
  ChildStreams streams;
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int i = 0; i < 3; i++) {
    if (Error e = openChildStream(i, modes[i], wait, program, streams)) return e;
  }

  // The child inherits exactly its three streams, not every inheritable
  // handle of ours (sockets among them).
  HANDLE inherit[3];
  DWORD inheritCount = 0;
  for (HANDLE h : streams.child) {
    if (h == nullptr) continue;
    bool seen = false;
    for (DWORD i = 0; i < inheritCount; i++) seen = seen || inherit[i] == h;
    if (!seen) inherit[inheritCount++] = h;
  }
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuffer(attrSize, '\0');
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return osError("fork/exec", program, GetLastError());
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { DeleteProcThreadAttributeList(list); }
  } attrGuard{attrs};
  if (inheritCount > 0 &&
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inheritCount * sizeof(HANDLE), nullptr, nullptr)) {
    return osError("fork/exec", program, GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.child[0];
  startup.StartupInfo.hStdOutput = streams.child[1];
  startup.StartupInfo.hStdError = streams.child[2];
  startup.lpAttributeList = attrs;

  std::wstring application = widen(program);
  std::wstring commandLine = widen(windowsCommandLine(options.args));
  std::wstring workDir = widen(options.workDir);
  PROCESS_INFORMATION info{};
  // The child takes our error mode; ours is put back at once.
  const UINT errorMode =
      options.noErrorDialogs ? SetErrorMode(static_cast<UINT>(childErrorMode(options))) : 0;
  const BOOL created =
      CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, inheritCount > 0,
                     EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     workDir.empty() ? nullptr : workDir.c_str(), &startup.StartupInfo, &info);
  const DWORD createError = GetLastError();
  if (options.noErrorDialogs) SetErrorMode(errorMode);
  if (!created) return osError("fork/exec", program, createError);
  // Only the child may hold the write ends now, or the pipes never end.
  streams.closeChildEnds();
  CloseHandle(info.hThread);

  SpawnResult result;
  if (!wait) {
    watch(info, options.watchNs, result);
    CloseHandle(info.hProcess);
    return result;
  }
  drain(streams.readEnds[0], streams.readEnds[1], result.output);
  DWORD status = 0;
  if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_FAILED ||
      !GetExitCodeProcess(info.hProcess, &status)) {
    DWORD code = GetLastError();
    CloseHandle(info.hProcess);
    return osError("wait", program, code);
  }
  CloseHandle(info.hProcess);
  result.exitStatus = status;
  return result;
}
