#include "console.h"

#include <windows.h>

#include <string>

#include "os_error_win.h"

void printLine(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string line(text);
  line.push_back('\n');
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 as Unicode whatever its code page.
    std::wstring wide = widen(line);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!WriteConsoleW(out, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      rest.remove_prefix(written);
    }
    return;
  }
  // A pipe or a file gets the UTF-8 bytes as they are: no code page, and no
  // line feed turned into a carriage return and a line feed.
  std::string_view rest = line;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    rest.remove_prefix(written);
  }
}

void waitForEnter() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return;
    if (c == '\n') return;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return;
  }
}

void sleepNanoseconds(int64_t ns) {
  if (ns <= 0) return;
  // Rounded up, so that the pause is never shorter than asked.
  int64_t ms = (ns + 999999) / 1000000;
  while (ms > 0) {
    DWORD step = ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms);
    Sleep(step);
    ms -= step;
  }
}
