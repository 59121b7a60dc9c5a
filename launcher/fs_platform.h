#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// What fs.cpp needs from the operating system, one implementation per
// platform in fs_posix.cpp and fs_win.cpp. Errors read "OP PATH: the
// system's text", as the rest of fs.h's.

// A file open for reading from start to end.
class InputFile {
 public:
  // A folder is refused here, as Windows refuses to open one. `sequential`
  // tells the system that the file is read once, front to back.
  static Result<std::unique_ptr<InputFile>> open(const std::string& path, bool sequential);
  virtual ~InputFile() = default;
  virtual Result<uint64_t> size() = 0;
  // Up to `capacity` bytes into `buffer`; 0 at the end of the file.
  virtual Result<size_t> read(char* buffer, size_t capacity) = 0;
};

// Creates the one folder `path`, whose parent exists; a folder that another
// process made there meanwhile is success.
Error makeDir(const std::string& path, int mode);

// makeDirs' error for a path that exists and is not a folder.
Error notAFolderError(const std::string& path);

// Whether a write of `path` with `mode` would leave it as it is, given the
// same bytes: a writable regular file whose attributes are those that the
// write gives, and no temporary file of an earlier write beside it, which
// the write would take over. A target that the write refuses is not.
bool writeWouldLeaveUnchanged(const std::string& path, int mode);

// Below, `inUse` tells a failure because another program holds the file (a
// sharing violation, access denied), which passes once it lets go.

// One attempt of renameFile.
Error renameFileAttempt(const std::string& from, const std::string& to, bool* inUse);

// writeFile's new content for `path`: written whole to a temporary file
// beside it and flushed, then kept open, to itself, until it replaces
// `path`. One that goes without replacing it removes its temporary file.
class StagedFile {
 public:
  // Refuses a target that is a folder or read-only before anything is
  // written. `inUse` also tells a temporary file that cannot be made
  // because another program holds a leftover of that name.
  static Result<std::unique_ptr<StagedFile>> create(const std::string& path, std::string_view data,
                                                    int mode, bool* inUse);
  virtual ~StagedFile() = default;
  // One attempt to put the content in place of `path`.
  virtual Error replaceTarget(bool* inUse) = 0;
};

// A file ready for a rename that nothing can stop (see HeldFile).
class HeldHandle {
 public:
  // One attempt to hold `path`.
  static Result<std::unique_ptr<HeldHandle>> open(const std::string& path, bool* inUse);
  virtual ~HeldHandle() = default;
  // One attempt to rename the file to `to`, replacing a file of that name.
  virtual Error rename(const std::string& to, bool* inUse) = 0;
};
