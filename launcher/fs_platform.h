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

// One attempt of renameFile and of writeFile. `inUse` tells a failure
// because another program holds the file (a sharing violation, access
// denied), which passes once it lets go.
Error renameFileAttempt(const std::string& from, const std::string& to, bool* inUse);
Error writeFileAttempt(const std::string& path, std::string_view data, int mode, bool* inUse);
