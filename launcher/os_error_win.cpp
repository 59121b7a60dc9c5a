#include "os_error_win.h"

#include <windows.h>

#include <cstdio>

std::wstring widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

// FormatMessageW's text for `code` from `source`; empty when it has none.
std::string messageText(DWORD from, HMODULE source, DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | from | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                     code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::string();
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // The system's messages end in a line break, which would split our line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

}  // namespace

std::string systemErrorText(unsigned long code) {
  std::string text = messageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

std::string ntStatusText(long status) {
  // NTSTATUS texts are ntdll's messages, not the system's.
  const DWORD code = static_cast<DWORD>(status);
  std::string text = messageText(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleW(L"ntdll.dll"), code);
  if (!text.empty()) return text;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return std::string("NTSTATUS ") + hex;
}

Error osError(const std::string& op, const std::string& path, unsigned long code) {
  return Error(op + " " + path + ": " + systemErrorText(code));
}
