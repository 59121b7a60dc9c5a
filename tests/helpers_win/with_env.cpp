// Starts a program with some environment variables set or removed, waits for
// it and ends with its exit status:
//
//   with_env NAME=VALUE... NAME... -- PROGRAM ARG...
//
// Wine sets LOCALAPPDATA, USERPROFILE and the like from its own profile and
// ignores the Unix values; this sets them inside the Windows process. A NAME
// without "=" is removed. The program inherits the standard streams.
#include "standin.h"

namespace {

// The C runtime's quoting rules, as the program under test also follows them.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

int fail(const std::string& what) {
  put(STD_ERROR_HANDLE, "with_env: " + what + " (error " + std::to_string(GetLastError()) + ")\n");
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; i++) {
    std::wstring item = argv[i];
    size_t eq = item.find(L'=');
    std::wstring name = item.substr(0, eq);
    if (!SetEnvironmentVariableW(name.c_str(),
                                 eq == std::wstring::npos ? nullptr : item.c_str() + eq + 1) &&
        eq != std::wstring::npos) {
      return fail("cannot set " + utf8(name));
    }
  }
  if (i + 1 >= argc) {
    put(STD_ERROR_HANDLE, "usage: with_env NAME=VALUE... -- PROGRAM ARG...\n");
    return 2;
  }
  std::wstring program = argv[i + 1];
  std::wstring commandLine;
  for (int j = i + 1; j < argc; j++) {
    if (j > i + 1) commandLine.push_back(L' ');
    commandLine += quote(argv[j]);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return fail("cannot start " + utf8(program));
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  return static_cast<int>(status);
}
