#include "cmdline.h"

std::string quoteWindowsArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool enclose = arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes that end an enclosed element would escape the closing quote.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) line.push_back(' ');
    line += quoteWindowsArg(args[i]);
  }
  return line;
}
