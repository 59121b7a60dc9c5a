#include "fs_sync.h"

bool flushesFileByFile() {
  return true;
}

void startWriteback(const std::string&) {}

Error syncFileSystem(const std::string&) {
  return Error();
}
