// The target of the fallback batch file: records its working directory and
// its arguments in %STANDIN_DIR%\target.json. With "--code-pages" it prints
// the ANSI and OEM code pages that a program without our manifest gets.
#include "winprog.h"

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--code-pages") {
    std::printf("%u %u\n", GetACP(), GetOEMCP());
    return 0;
  }
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(n, L'\0');
  cwd.resize(GetCurrentDirectoryW(n, cwd.data()));
  std::vector<std::wstring> args(argv + 1, argv + argc);
  return record(L"target.json",
                "{\"cwd\": " + jsonString(cwd) + ", \"args\": " + jsonList(args) + "}")
             ? 0
             : 1;
}
