#include "codepage.h"

// POSIX programs and shells speak the bytes of the locale, which on the
// systems we meet is UTF-8: nothing to convert.

std::string consoleOutputText(std::string_view bytes) {
  return std::string(bytes);
}

std::string batchFileBytes(std::string_view text) {
  return std::string(text);
}
