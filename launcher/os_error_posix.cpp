#include "os_error_posix.h"

#include <openssl/err.h>

#include <cstring>

Error osError(const std::string& op, const std::string& path, int errnum) {
  return Error(op + " " + path + ": " + std::strerror(errnum));
}

Error openSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string text = "no error queued";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return Error(what + ": " + text);
}
