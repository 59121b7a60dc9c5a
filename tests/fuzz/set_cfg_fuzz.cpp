// The launcher's settings files belong to the launcher and the player: a merge
// must keep every line that is not one of ours, in order, give each of our
// keys its value, and end with exactly one LF after a non-empty line.
//
// Input: the file's bytes, then pairs "key=value", all separated by NUL.
// Keys and values are single-line texts, and keys hold no "=", as the callers'
// are; other pairs are left out.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"
#include "fuzz_util.h"
#include "look.h"

namespace {

bool singleLine(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

std::vector<std::string> splitLines(const std::string& unified) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = unified.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(unified.substr(start, end - start));
  }
  lines.push_back(unified.substr(start));
  return lines;
}

// A file's lines as they are read: CR LF ends a line as LF does.
std::vector<std::string> linesRead(std::string_view text) {
  std::string unified;
  for (size_t i = 0; i < text.size(); i++) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) unified += text[i];
  }
  return splitLines(unified);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = (fuzzScratchDir("cfg") / "settings.cfg").native();
  const std::vector<std::string> parts =
      splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  SettingPairs pairs;
  std::map<std::string, std::string> finalValue;
  for (size_t i = 1; i < parts.size(); i++) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos || !singleLine(parts[i])) continue;
    pairs.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
    finalValue[pairs.back().first] = pairs.back().second;
  }

  Error written = writeFile(file, parts[0], kDataFileMode);
  if (written) fuzzFail("cannot write the input: " + written.message());
  if (Error e = setCfg(file, pairs)) fuzzFail("setCfg failed: " + e.message());
  Result<std::string> out = readFile(file);
  if (!out.ok()) fuzzFail("cannot read the result: " + out.error().message());

  const std::string& text = *out;
  if (text.size() < 2 || text.back() != '\n' || text[text.size() - 2] == '\n') {
    fuzzFail("the result does not end with one LF after a non-empty line");
  }

  auto keyOf = [&](const std::string& line) -> const std::string* {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return nullptr;
    auto it = finalValue.find(line.substr(0, eq));
    return it == finalValue.end() ? nullptr : &it->first;
  };

  std::vector<std::string> before = linesRead(parts[0]);
  while (!before.empty() && before.back().empty()) before.pop_back();
  // Written lines end at LF alone: a line may keep a CR of its own at its end.
  const std::vector<std::string> after = splitLines(text.substr(0, text.size() - 1));

  std::vector<std::string> keptBefore;
  std::set<std::string> keysBefore;
  size_t keyLinesBefore = 0;
  if (before.empty()) keptBefore.push_back("[General]");
  for (const std::string& line : before) {
    if (const std::string* key = keyOf(line)) {
      keysBefore.insert(*key);
      keyLinesBefore++;
    } else {
      keptBefore.push_back(line);
    }
  }

  std::vector<std::string> keptAfter;
  std::set<std::string> keysAfter;
  size_t keyLinesAfter = 0;
  for (const std::string& line : after) {
    if (const std::string* key = keyOf(line)) {
      if (line != *key + "=" + finalValue[*key])
        fuzzFail("a key line holds another value: " + line);
      keysAfter.insert(*key);
      keyLinesAfter++;
    } else {
      keptAfter.push_back(line);
    }
  }

  if (keptAfter != keptBefore) fuzzFail("the other lines did not survive in order");
  // Lines are replaced in place; only key lines are added, at the end.
  const size_t head = before.empty() ? 1 : before.size();
  if (after.size() < head) fuzzFail("lines were lost");
  for (size_t i = 0; i < before.size(); i++) {
    const std::string* was = keyOf(before[i]);
    const std::string* is = keyOf(after[i]);
    if (was ? is != was : after[i] != before[i]) fuzzFail("line " + std::to_string(i) + " moved");
  }
  for (size_t i = head; i < after.size(); i++) {
    if (!keyOf(after[i])) fuzzFail("a line that is not ours was added: " + after[i]);
  }
  if (keysAfter.size() != finalValue.size()) fuzzFail("a key is missing from the result");
  // Each key line of the file stays one line; a key not in the file gains one.
  if (keyLinesAfter != keyLinesBefore + (finalValue.size() - keysBefore.size())) {
    fuzzFail("key lines were added or lost");
  }
  return 0;
}
