#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Windows argument rules, written for the tests from their public
// description, to read back the command lines we build.
//
// The program name ends at the first blank or tab, or, when it begins with a
// double quote, at the next double quote; backslashes mean nothing there.
// After it, blanks and tabs outside quotes separate arguments; 2n backslashes
// before a double quote give n backslashes and the quote opens or closes a
// quoted part, 2n+1 give n backslashes and a literal quote; other backslashes
// are literal. The two readers differ only in a doubled quote inside a quoted
// part: the C runtime (since 2008) gives a literal quote and stays quoted,
// CommandLineToArgvW gives a literal quote and leaves the quoted part.
enum class ArgvRules { kCRuntime, kCommandLineToArgvW };

inline std::vector<std::string> parseWindowsCommandLine(std::string_view line, ArgvRules rules) {
  std::vector<std::string> args;
  size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    i++;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) i++;
  }
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  args.push_back(program);

  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          n++;
          i++;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            i++;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        i++;
        if (quoted && i < line.size() && line[i] == '"') {
          arg += '"';
          i++;
          if (rules == ArgvRules::kCommandLineToArgvW) quoted = false;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += c;
      i++;
    }
    args.push_back(arg);
  }
}
