#include "fs.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "fs_platform.h"
#include "os_error_win.h"
#include "paths.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChunk = 1u << 20;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // False when closing reported an error.
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || CloseHandle(h);
  }

 private:
  HANDLE h_;
};

class WinInputFile : public InputFile {
 public:
  WinInputFile(HANDLE h, std::string path) : file_(h), path_(std::move(path)) {}

  Result<uint64_t> size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size)) return osError("read", path_, GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }
  Result<size_t> read(char* buffer, size_t capacity) override {
    DWORD want = capacity < kChunk ? static_cast<DWORD>(capacity) : kChunk;
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer, want, &got, nullptr)) {
      return osError("read", path_, GetLastError());
    }
    return static_cast<size_t>(got);
  }

 private:
  Handle file_;
  std::string path_;
};

bool readOnlyMode(int mode) {
  return (mode & 0200) == 0;
}

Error writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD want = data.size() < kChunk ? static_cast<DWORD>(data.size()) : kChunk;
    DWORD written = 0;
    if (!WriteFile(h, data.data(), want, &written, nullptr)) {
      return osError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  return Error();
}

// Deletes a temporary file, read-only or not.
void discard(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

// The temporary file has a fixed name beside the target, so that one left
// behind by a run that was killed while writing is taken over by the next
// write of the same file instead of staying forever. It is opened without
// sharing until the rename: another run writing the same file at that moment
// fails to open it rather than mixing the two.
HANDLE openTempBeside(const std::wstring& temp) {
  return CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames the open file to `path`, replacing it; the handle keeps the file
// to ourselves up to that moment.
bool renameOpenFile(HANDLE h, const std::wstring& path) {
  // A full path: no doubt about which folder the new name is in.
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(target.size()), target.data(), nullptr);
    if (n == 0) return false;
    bool fits = n < target.size();
    target.resize(n);
    if (fits) break;
  }
  size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target.begin(), target.end(), info->FileName);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()));
}

bool makeReadOnly(HANDLE h) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

// A folder cannot be opened this way (no FILE_FLAG_BACKUP_SEMANTICS): it
// fails as a file that cannot be read.
Result<std::unique_ptr<InputFile>> InputFile::open(const std::string& path, bool sequential) {
  HANDLE h =
      CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  return std::unique_ptr<InputFile>(new WinInputFile(h, path));
}

namespace {

class WinRandomAccessFile : public RandomAccessFile {
 public:
  WinRandomAccessFile(HANDLE h, std::string path, uint64_t size)
      : file_(h), path_(std::move(path)), size_(size) {}

  uint64_t size() const override { return size_; }
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t capacity) override {
    size_t got = 0;
    while (got < capacity) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + got);
      at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
      DWORD want = capacity - got < kChunk ? static_cast<DWORD>(capacity - got) : kChunk;
      DWORD n = 0;
      if (!ReadFile(file_.get(), buffer + got, want, &n, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return osError("read", path_, GetLastError());
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

 private:
  Handle file_;
  std::string path_;
  uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::open(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return osError("read", path, code);
  }
  return std::unique_ptr<RandomAccessFile>(
      new WinRandomAccessFile(h, path, static_cast<uint64_t>(size.QuadPart)));
}

namespace {

// Whether another program holds `path` open without delete sharing: an open
// for delete that shares everything is refused then, and only then.
bool heldWithoutDeleteSharing(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

// What a file that another program holds looks like: a sharing or lock
// violation. Access denied comes both from a file held without delete
// sharing and from a real refusal (a read-only file, a folder, the rights),
// which no wait mends: `probe`, the files that we do not hold ourselves,
// tell which.
bool inUseCode(DWORD code, std::initializer_list<std::wstring> probe) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  if (code != ERROR_ACCESS_DENIED) return false;
  return std::any_of(probe.begin(), probe.end(), heldWithoutDeleteSharing);
}

// A reparse point is replaced by a file of its own.
bool writeWouldLeaveUnchanged(const std::string& path, int mode) {
  if (readOnlyMode(mode)) return false;
  std::wstring target = widen(path);
  DWORD attrs = GetFileAttributesW(target.c_str());
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & kNotPlain) != 0) return false;
  return GetFileAttributesW((target + L".tmp").c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

namespace {

class WinStagedFile : public StagedFile {
 public:
  WinStagedFile(HANDLE h, std::string path, std::wstring temp, int mode)
      : file_(h), path_(std::move(path)), temp_(std::move(temp)), mode_(mode) {}
  // Deleted through its own handle before it is closed: by name after the
  // close, a scanner that opens the file as it is closed, without delete
  // sharing, would keep it.
  ~WinStagedFile() override {
    if (!file_.valid()) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool deleted = SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                                    sizeof disposition);
    file_.close();
    if (!deleted) discard(temp_);
  }

  Error replaceTarget(bool* inUse) override {
    if (!renameOpenFile(file_.get(), widen(path_))) {
      const DWORD code = GetLastError();
      *inUse = inUseCode(code, {widen(path_)});
      return osError("rename", path_, code);
    }
    // After the rename: a read-only file could not be renamed over the
    // target. The content is in place already; the file goes with it.
    Error err;
    if (readOnlyMode(mode_) && !makeReadOnly(file_.get())) {
      err = osError("chmod", path_, GetLastError());
    }
    if (!file_.close() && !err) err = osError("close", path_, GetLastError());
    return err;
  }

 private:
  Handle file_;
  std::string path_;
  std::wstring temp_;
  int mode_;
};

class WinHeldHandle : public HeldHandle {
 public:
  WinHeldHandle(HANDLE h, std::string path) : file_(h), path_(std::move(path)) {}
  Error rename(const std::string& to, bool* inUse) override {
    if (!renameOpenFile(file_.get(), widen(to))) {
      const DWORD code = GetLastError();
      *inUse = inUseCode(code, {widen(to)});
      return osError("rename " + path_, to, code);
    }
    return Error();
  }

 private:
  Handle file_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<StagedFile>> StagedFile::create(const std::string& path,
                                                       std::string_view data, int mode,
                                                       bool* inUse) {
  std::wstring target = widen(path);
  // Refused before any temporary file exists, as opening the target itself
  // would be.
  DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return osError("open", path, ERROR_ACCESS_DENIED);
  }
  std::wstring temp = target + L".tmp";
  HANDLE h = openTempBeside(temp);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *inUse = inUseCode(code, {temp});
    return osError("open", path, code);
  }
  std::unique_ptr<WinStagedFile> staged(new WinStagedFile(h, path, std::move(temp), mode));
  Error err = writeAll(h, data, path);
  // On the disk before the rename: NTFS may keep a rename across a power
  // cut and lose data still in the cache.
  if (!err && !FlushFileBuffers(h)) err = osError("flush", path, GetLastError());
  if (err) return err;
  return std::unique_ptr<StagedFile>(std::move(staged));
}

// Delete access is what a rename by handle needs; read sharing only, so
// that a scanner that opens the file without delete sharing is kept out.
Result<std::unique_ptr<HeldHandle>> HeldHandle::open(const std::string& path, bool* inUse) {
  HANDLE h = CreateFileW(widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *inUse = inUseCode(code, {widen(path)});
    return osError("open", path, code);
  }
  return std::unique_ptr<HeldHandle>(new WinHeldHandle(h, path));
}

Error makeDir(const std::string& path, int) {
  std::wstring native = widen(path);
  if (!CreateDirectoryW(native.c_str(), nullptr)) {
    DWORD code = GetLastError();
    DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return Error();
    return osError("mkdir", path, code);
  }
  return Error();
}

Error notAFolderError(const std::string& path) {
  return osError("mkdir", path, ERROR_ALREADY_EXISTS);
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return osError("remove", path, GetLastError());
  return Error();
}

Error renameFileAttempt(const std::string& from, const std::string& to, bool* inUse) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    *inUse = inUseCode(code, {widen(from), widen(to)});
    return osError("rename " + from, to, code);
  }
  return Error();
}

Result<FileInfo> fileInfo(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return osError("stat", path, GetLastError());
  }
  FileInfo info;
  info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return info;
}

Result<std::string> currentDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return osError("getwd", ".", GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n);
  }
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || !isPathSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(widen(pattern).c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root may hold nothing at all, not even "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return osError("open", path, GetLastError());
  }
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &entry));
  DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return osError("readdir", path, code);
  return names;
}

Result<std::string> ownExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return osError("GetModuleFileName", "", GetLastError());
    // A full buffer may hold a truncated name.
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {
class WinOutputFile : public OutputFile {
 public:
  WinOutputFile(HANDLE h, std::string path, int mode)
      : file_(h), path_(std::move(path)), mode_(mode) {}
  Error write(std::string_view data) override { return writeAll(file_.get(), data, path_); }
  Error flush() override {
    if (!FlushFileBuffers(file_.get())) return osError("flush", path_, GetLastError());
    return Error();
  }
  Error close() override {
    if (!file_.valid()) return Error();
    if (!file_.close()) return osError("close", path_, GetLastError());
    if (readOnlyMode(mode_) && !SetFileAttributesW(widen(path_).c_str(), FILE_ATTRIBUTE_READONLY)) {
      return osError("chmod", path_, GetLastError());
    }
    return Error();
  }

 private:
  Handle file_;
  std::string path_;
  int mode_;
};
}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, int mode) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  return std::unique_ptr<OutputFile>(new WinOutputFile(h, path, mode));
}
