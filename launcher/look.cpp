#include "look.h"

#include "embedded.h"
#include "fs.h"
#include "paths.h"

namespace {

// The launcher-wide preferences. "TheCat" comes last: the launcher draws the
// background pack only while it is "true", and it defaults to false, so
// without it the picture this pack exists for would never show.
const SettingPairs kLauncherSettings = {
    {"Language", "ko"},
    {"UseSystemLocale", "false"},
    {"ApplicationTheme", "brambleholt"},
    {"IconTheme", "pe_colored"},
    {"BackgroundCat", "brambleholt"},
    {"CatFit", "fill"},
    {"CatOpacity", "100"},
    {"AutomaticJavaDownload", "true"},
    {"AutomaticJavaSwitch", "true"},
    {"UserAskedAboutAutomaticJavaDownload", "true"},
    {"ShowConsole", "false"},
    {"ShowConsoleOnError", "true"},
    {"CloseAfterLaunch", "true"},
    {"TheCat", "true"},
};

constexpr std::string_view kTreeRoot = "prism/";

// CR LF ends a line as LF does (the launcher may write either); a lone CR is
// an ordinary byte of its line.
std::vector<std::string> splitLines(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified += text[i];
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = unified.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(unified.substr(start));
      return lines;
    }
    lines.push_back(unified.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Error setCfg(const std::string& path, const SettingPairs& pairs) {
  std::vector<std::string> lines;
  Result<std::string> content = readFile(path);
  if (content.ok()) {
    lines = splitLines(*content);
  } else if (fileInfo(path).ok()) {
    // Rewriting from what we could not read would drop the launcher's and the
    // player's lines.
    return content.error();
  }

  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) lines.push_back("[General]");

  for (const auto& [key, value] : pairs) {
    const std::string prefix = key + "=";
    const std::string line = prefix + value;
    bool found = false;
    for (std::string& existing : lines) {
      if (existing.starts_with(prefix)) {
        existing = line;
        found = true;
      }
    }
    if (!found) lines.push_back(line);
  }

  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return writeFile(path, out, kDataFileMode);
}

Error installLook(const std::string& baseDir) {
  for (const EmbeddedEntry& entry : prismFiles()) {
    if (entry.isDir) continue;
    std::string relative(entry.path.substr(kTreeRoot.size()));
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    const std::string target = joinPath({baseDir, relative});
    if (Error e = makeDirs(parentDir(target), kDirMode)) return e;
    if (Error e = writeFile(target, entry.data, kDataFileMode)) return e;
  }
  return setCfg(joinPath({baseDir, "prismlauncher.cfg"}), kLauncherSettings);
}
