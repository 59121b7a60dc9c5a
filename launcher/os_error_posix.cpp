#include "os_error_posix.h"

#include <cstring>

Error osError(const std::string& op, const std::string& path, int errnum) {
  return Error(op + " " + path + ": " + std::strerror(errnum));
}
