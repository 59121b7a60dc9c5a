#include "paths.h"

#include <string>

bool isPathSeparator(char c) {
  return c == '\\' || c == '/';
}

static bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // UNC: \\host\share, where host does not start with a separator or a dot.
  if (path.size() >= 5 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
      !isPathSeparator(path[2]) && path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !isPathSeparator(path[n])) n++;
    if (n >= path.size() - 1) return 0;
    n++;
    if (isPathSeparator(path[n])) return 0;
    while (n < path.size() && !isPathSeparator(path[n])) n++;
    return n;
  }
  return 0;
}

static std::string toBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string cleanPath(std::string_view original) {
  size_t volLen = volumeNameLength(original);
  std::string volume = toBackslashes(original.substr(0, volLen));
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isPathSeparator(original[0]) && isPathSeparator(original[1])) return volume;
    return volume + ".";
  }
  bool rooted = isPathSeparator(path[0]);
  size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." can no longer backtrack
  if (rooted) {
    out.push_back('\\');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isPathSeparator(path[r])) {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || isPathSeparator(path[r + 1]))) {
      r++;
    } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' &&
               (r + 2 == n || isPathSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
        if (out.size() < dotdot) out.resize(dotdot);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      while (r < n && !isPathSeparator(path[r])) out.push_back(path[r++]);
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool first = true;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    // "C:" followed by a relative element stays drive-relative ("C:a").
    if (!first && !(joined.size() == 2 && volumeNameLength(joined) == 2)) joined.push_back('\\');
    joined += e;
    first = false;
  }
  if (joined.empty()) return ".";
  return cleanPath(joined);
}

bool isAbsolutePath(std::string_view path) {
  size_t l = volumeNameLength(path);
  if (l == 0) return false;
  if (l > 2) return true;  // UNC
  path = path.substr(l);
  return !path.empty() && isPathSeparator(path[0]);
}

std::string absolutePath(std::string_view path, std::string_view cwd) {
  if (isAbsolutePath(path)) return cleanPath(path);
  size_t vol = volumeNameLength(path);
  size_t cwdVol = volumeNameLength(cwd);
  if (vol == 0 && !path.empty() && isPathSeparator(path[0])) {
    // Rooted without a volume: the root of the current directory's volume.
    return cleanPath(std::string(cwd.substr(0, cwdVol)) + std::string(path));
  }
  if (vol == 2) {
    // Drive-relative ("C:x"): relative to the current directory when it is on
    // that drive, else to the drive's root.
    if (cwdVol == 2 && asciiLower(cwd.substr(0, 2)) == asciiLower(path.substr(0, 2))) {
      return joinPath({cwd, path.substr(2)});
    }
    return cleanPath(std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2)));
  }
  return joinPath({cwd, path});
}

std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    size_t end = text.find(separator);
    if (end != 0 && !text.empty()) parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool samePath(std::string_view a, std::string_view b) {
  return asciiLower(cleanPath(a)) == asciiLower(cleanPath(b));
}

std::string_view lastElement(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string toNativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string fromNativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string parentDir(std::string_view path) {
  size_t vol = volumeNameLength(path);
  size_t i = path.size();
  while (i > vol && !isPathSeparator(path[i - 1])) i--;
  std::string dir = cleanPath(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return toBackslashes(path.substr(0, vol));  // UNC root
  return toBackslashes(path.substr(0, vol)) + dir;
}
