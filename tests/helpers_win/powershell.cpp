// Stand-in for powershell (Wine's own does nothing): records its arguments in
// %STANDIN_DIR%\powershell.log and answers as
// tests/support/standins/powershell.exe does.
//
// -Command "[Environment]::GetFolderPath('Desktop')" prints %STANDIN_DESKTOP%
// and ends with %STANDIN_QUERY_STATUS% (default 0). With %STANDIN_ANSWER%
// "codepage" it answers as Windows PowerShell writes to a pipe: in its
// console's output code page (without a console, the OEM code page), followed
// by CR LF, and records those bytes in %STANDIN_DIR%\answer.bin as well.
//
// Any other command is read as a WScript.Shell shortcut script with
// PowerShell's rules for single-quoted literals; %STANDIN_SHORTCUT% chooses
// the outcome: "make" (default) writes the shortcut on Save() as a JSON
// document of its properties, "noop" makes nothing and ends with 0, "fail"
// ends with 1.
#include "standin.h"

namespace {

bool isQuote(wchar_t c) {
  return c == L'\'' || (c >= 0x2018 && c <= 0x201b);
}

// A statement with each literal replaced by \0, and the literals' values.
struct Statement {
  std::wstring text;
  std::vector<std::wstring> values;
};

bool split(const std::wstring& script, std::vector<Statement>& out) {
  out.assign(1, Statement{});
  for (size_t i = 0; i < script.size();) {
    wchar_t c = script[i];
    if (isQuote(c)) {
      std::wstring value;
      for (i++;; i++) {
        if (i >= script.size()) return false;
        if (isQuote(script[i])) {
          if (i + 1 < script.size() && isQuote(script[i + 1])) {
            value.push_back(script[i]);
            i++;
            continue;
          }
          i++;
          break;
        }
        value.push_back(script[i]);
      }
      out.back().text.push_back(L'\0');
      out.back().values.push_back(value);
    } else if (c == L';') {
      out.emplace_back();
      i++;
    } else {
      out.back().text.push_back(c);
      i++;
    }
  }
  return true;
}

int makeShortcut(const std::wstring& script) {
  if (script.find_first_of(L"\r\n") != std::wstring::npos) return 2;
  std::vector<Statement> statements;
  if (!split(script, statements)) return 2;
  const std::wstring create =
      std::wstring(L"$s=(New-Object -ComObject WScript.Shell).CreateShortcut(") + L'\0' + L")";
  const wchar_t* const kProps[] = {L"TargetPath", L"Arguments", L"WorkingDirectory",
                                   L"IconLocation"};
  std::wstring link;
  std::string props;
  bool haveLink = false;
  for (const Statement& s : statements) {
    if (s.text == create) {
      link = s.values[0];
      haveLink = true;
      continue;
    }
    if (s.text == L"$s.Save()") {
      if (!haveLink) return 2;
      if (!writeBytes(utf8(link), "{" + props + "}", false)) return 3;
      continue;
    }
    bool matched = false;
    for (const wchar_t* prop : kProps) {
      if (s.text == std::wstring(L"$s.") + prop + L"=" + L'\0') {
        if (!haveLink) return 2;
        if (!props.empty()) props += ", ";
        props += jsonString(utf8(prop)) + ": " + jsonString(utf8(s.values[0]));
        matched = true;
      }
    }
    if (!matched) return 2;
  }
  return 0;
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

std::string desktopAnswer() {
  std::string desktop = env(L"STANDIN_DESKTOP").value_or("");
  if (env(L"STANDIN_ANSWER").value_or("") != "codepage") return desktop;
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  std::string answer = encode(wide(desktop), codePage) + "\r\n";
  recordWhole("answer.bin", answer);
  return answer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  recordCall("powershell", args);
  if (args.size() != 3 || args[0] != "-NoProfile" || args[1] != "-Command") {
    put(STD_ERROR_HANDLE, "unexpected arguments\r\n");
    return 1;
  }
  if (args[2] == "[Environment]::GetFolderPath('Desktop')") {
    put(STD_OUTPUT_HANDLE, desktopAnswer());
    return envInt(L"STANDIN_QUERY_STATUS", 0);
  }
  std::string mode = env(L"STANDIN_SHORTCUT").value_or("make");
  if (mode == "fail") return 1;
  if (mode == "make") return makeShortcut(argv[3]);
  return 0;
}
