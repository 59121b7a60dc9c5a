#pragma once

// Shared pieces of the tiny Windows programs that the tests start under Wine:
// UTF-8 at the edges, UTF-16 at every Win32 call, and nothing of the C++
// streams, so that the programs stay small (a stand-in build is padded to a
// size the tests choose).

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

inline std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

inline std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::optional<std::string> env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return utf8(value);
}

inline int envInt(const wchar_t* name, int fallback) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return fallback;
  return std::stoi(*value);
}

// The arguments after the program's own name, as the C runtime parsed them.
inline std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; i++) out.push_back(utf8(argv[i]));
  return out;
}

inline std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return utf8(dir);
}

inline bool writeBytes(const std::string& path, const std::string& data, bool append) {
  HANDLE h = CreateFileW(wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
            written == data.size();
  CloseHandle(h);
  return ok;
}

inline std::string readBytes(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// Raw bytes to a standard stream: no code page, no "\n" turned into "\r\n".
inline void put(DWORD stream, const std::string& data) {
  HANDLE h = GetStdHandle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

// A JSON string as Python's json.dumps writes it (ASCII, \uXXXX escapes).
inline std::string jsonString(const std::string& text) {
  std::wstring units = wide(text);
  std::string out = "\"";
  for (wchar_t c : units) {
    if (c == L'"') {
      out += "\\\"";
    } else if (c == L'\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out + "\"";
}

inline std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += ", ";
    out += jsonString(items[i]);
  }
  return out + "]";
}

// Appends the arguments, as a JSON list on one line, to %STANDIN_DIR%\<tool>.log.
inline void recordCall(const std::string& tool, const std::vector<std::string>& args) {
  std::optional<std::string> dir = env(L"STANDIN_DIR");
  if (dir) writeBytes(*dir + "\\" + tool + ".log", jsonList(args) + "\n", true);
}

// %STANDIN_DIR%\<name>, written whole under another name first, so that a
// test waiting for it never reads half of it.
inline bool recordWhole(const std::string& name, const std::string& data) {
  std::optional<std::string> dir = env(L"STANDIN_DIR");
  if (!dir) return false;
  const std::string path = *dir + "\\" + name;
  return writeBytes(path + ".part", data, false) &&
         MoveFileExW(wide(path + ".part").c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Lines of a log file, counted after an append.
inline size_t lineCount(const std::string& path) {
  size_t n = 0;
  for (char c : readBytes(path)) n += c == '\n';
  return n;
}
