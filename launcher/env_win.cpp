#include "env.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "os_error_win.h"

std::optional<std::string> lookupEnv(const std::string& name) {
  std::wstring wideName = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is also the length of a variable that is set to empty text.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer: n is the size needed, its terminator included.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

std::string getEnv(const std::string& name) {
  return lookupEnv(name).value_or("");
}

char pathListSeparator() {
  return ';';
}

// The C runtime's argv is in the ANSI code page; the process's own command
// line has the arguments as the parent gave them.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; i++) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}
