#include "shortcut_text.h"

namespace {

// Length of the single-quote character that starts `rest`, 0 for none:
// PowerShell reads the typographic quotes U+2018 to U+201B as apostrophes.
size_t singleQuoteLength(std::string_view rest) {
  if (rest[0] == '\'') return 1;
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && rest[2] >= '\x98' &&
      rest[2] <= '\x9B') {
    return 3;
  }
  return 0;
}

std::string doublePercents(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string powerShellLiteral(std::string_view value) {
  std::string out = "'";
  while (!value.empty()) {
    size_t n = singleQuoteLength(value);
    if (n > 0) {
      out.append(value.substr(0, n));
    } else {
      n = 1;
    }
    out.append(value.substr(0, n));
    value.remove_prefix(n);
  }
  out.push_back('\'');
  return out;
}

std::string shortcutScript(std::string_view link, std::string_view target,
                           std::string_view arguments, std::string_view folder,
                           std::string_view icon) {
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + powerShellLiteral(link) +
         ");$s.TargetPath=" + powerShellLiteral(target) +
         ";$s.Arguments=" + powerShellLiteral(arguments) +
         ";$s.WorkingDirectory=" + powerShellLiteral(folder) +
         ";$s.IconLocation=" + powerShellLiteral(icon) + ";$s.Save()";
}

// Inside double quotes the command interpreter takes everything literally
// except the percent sign.
std::string fallbackBatch(std::string_view folder, std::string_view target,
                          std::string_view arguments) {
  return "@echo off\r\ncd /d \"" + doublePercents(folder) + "\"\r\nstart \"\" \"" +
         doublePercents(target) + "\" " + doublePercents(arguments) + "\r\n";
}
