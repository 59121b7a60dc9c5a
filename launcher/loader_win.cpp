#include "loader.h"

#include <windows.h>

#include "os_error_win.h"

namespace {

// A folder that a Win32 call fills in; empty when it fails.
template <class Call>
std::string folder(Call call) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = call(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n);
  }
}

// The names under Session Manager's KnownDLLs key, which the loader maps
// from its own section objects whatever the search folders hold.
std::vector<std::string> knownDlls() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; index++) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[512] = {};
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring value(data, dataBytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (!value.empty()) names.push_back(narrow(value));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

ProgramKind runningProgramKind() {
  ProgramKind kind;
  kind.format = ImageFormat::Pe;
  // Our own image's headers, as the loader mapped them.
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  kind.machine = nt->FileHeader.Machine;
  return kind;
}

DllPlaces dllPlaces() {
  DllPlaces places;
  places.checks = true;
  std::string system =
      folder([](wchar_t* buf, UINT size) { return GetSystemDirectoryW(buf, size); });
  std::string windows =
      folder([](wchar_t* buf, UINT size) { return GetWindowsDirectoryW(buf, size); });
  // Without either, the search cannot be told: nothing is checked.
  if (system.empty() || windows.empty()) return {};
  places.systemFolders = {system, windows + "\\System", windows};
  places.knownDlls = knownDlls();
  return places;
}
