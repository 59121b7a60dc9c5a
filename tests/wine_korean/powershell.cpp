// Stand-in for powershell as a Korean Windows runs it. Records each argument
// list as a JSON line in %STANDIN_DIR%\powershell.log.
//
// The desktop query prints %STANDIN_DESKTOP% and CR LF the way PowerShell
// writes to a pipe: in its console's output code page, or, without a console,
// in the OEM code page (949 under a Korean locale). The bytes go to
// %STANDIN_DIR%\answer.bin as well. It ends with %STANDIN_QUERY_STATUS%
// (default 0).
//
// Any other command is a shortcut script: with %STANDIN_SHORTCUT% "fail" it
// ends with status 1; otherwise it writes the script, as UTF-8, into the file
// that CreateShortcut names.
#include "winprog.h"

namespace {

bool isQuote(wchar_t c) {
  return c == L'\'' || (c >= 0x2018 && c <= 0x201B);
}

// The value of the single-quoted literal at `at`, or nothing.
bool readLiteral(const std::wstring& text, size_t at, std::wstring& value) {
  if (at >= text.size() || !isQuote(text[at])) return false;
  for (size_t i = at + 1; i < text.size(); i++) {
    if (!isQuote(text[i])) {
      value.push_back(text[i]);
    } else if (i + 1 < text.size() && isQuote(text[i + 1])) {
      value.push_back(text[++i]);
    } else {
      return true;
    }
  }
  return false;
}

std::string encode(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  HANDLE log = CreateFileW((envVar(L"STANDIN_DIR") + L"\\powershell.log").c_str(), FILE_APPEND_DATA,
                           0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    std::string line = jsonList(args) + "\n";
    DWORD written = 0;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(log);
  }
  if (args.size() != 3 || args[0] != L"-NoProfile" || args[1] != L"-Command") return 1;

  if (args[2] == L"[Environment]::GetFolderPath('Desktop')") {
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetOEMCP();
    std::string answer = encode(envVar(L"STANDIN_DESKTOP"), codePage) + "\r\n";
    record(L"answer.bin", answer);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()),
              &written, nullptr);
    std::wstring status = envVar(L"STANDIN_QUERY_STATUS");
    return status.empty() ? 0 : _wtoi(status.c_str());
  }

  if (envVar(L"STANDIN_SHORTCUT") == L"fail") return 1;
  const std::wstring create = L"CreateShortcut(";
  size_t at = args[2].find(create);
  std::wstring link;
  if (at == std::wstring::npos || !readLiteral(args[2], at + create.size(), link)) return 2;
  return writeWhole(link, toUtf8(args[2])) ? 0 : 3;
}
