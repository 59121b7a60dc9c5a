#include "codepage.h"

#include <windows.h>

#include <climits>

#include "os_error_win.h"

namespace {

// The OEM code page of the system locale, which a new console window and the
// command interpreter use; 0 when unknown. Not GetOEMCP(): the program's
// UTF-8 manifest makes that answer 65001 for this process alone. The locale
// goes by its name, since Wine 8 refuses LOCALE_NAME_SYSTEM_DEFAULT.
UINT systemOemCodePage() {
  wchar_t locale[LOCALE_NAME_MAX_LENGTH];
  if (GetSystemDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0) return 0;
  DWORD codePage = 0;
  if (GetLocaleInfoEx(locale, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<LPWSTR>(&codePage),
                      sizeof codePage / sizeof(wchar_t)) == 0) {
    return 0;
  }
  return codePage;
}

}  // namespace

std::string consoleOutputText(std::string_view bytes) {
  if (isValidUtf8(bytes) || bytes.size() > INT_MAX) return std::string(bytes);
  // A child shares our console and writes in its output code page; without a
  // console of ours it gets a new one, in the system locale's code page.
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = systemOemCodePage();
  if (codePage == 0 || codePage == CP_UTF8) return std::string(bytes);
  const int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::string(bytes);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), size);
  return narrow(wide);
}

std::string batchFileBytes(std::string_view text) {
  const UINT codePage = systemOemCodePage();
  if (codePage == 0 || codePage == CP_UTF8 || text.size() > INT_MAX) return std::string(text);
  const std::wstring wide = widen(text);
  const int length = static_cast<int>(wide.size());
  // A best-fit substitute (an "a" for an "ä") would name another folder, so
  // only an exact encoding counts.
  BOOL usedDefault = FALSE;
  int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                 nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return std::string(text);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), size,
                      nullptr, &usedDefault);
  return out;
}
