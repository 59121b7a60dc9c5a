#include "failure_state.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "fs.h"
#include "paths.h"

namespace {

constexpr int64_t kFirstRetrySeconds = 3600;
constexpr int64_t kLaterRetrySeconds = 86400;

std::string_view kindName(FailureKind kind) {
  return kind == FailureKind::Launcher ? "launcher" : "program";
}

// One line per kind: the kind, the tries, the time, the digest, the release,
// the file, separated by tabs. Addresses and file names hold no tab.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

template <class Number>
bool parse(std::string_view text, Number* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string lineOf(FailureKind kind, const Failure& failure) {
  return std::string(kindName(kind)) + '\t' + std::to_string(failure.tries) + '\t' +
         std::to_string(failure.at) + '\t' + failure.digest + '\t' + failure.release + '\t' +
         failure.file + '\n';
}

std::optional<Failure> parseLine(std::string_view line, FailureKind kind) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> parts = fields(line);
  if (parts.size() != 6 || parts[0] != kindName(kind)) return std::nullopt;
  Failure failure;
  if (!parse(parts[1], &failure.tries) || !parse(parts[2], &failure.at)) return std::nullopt;
  failure.digest = parts[3];
  failure.release = parts[4];
  failure.file = parts[5];
  return failure;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

}  // namespace

std::optional<Failure> readFailure(const std::string& dir, FailureKind kind) {
  Result<std::string> text = readFile(joinPath({dir, kFailureStateFile}));
  if (!text.ok()) return std::nullopt;
  for (std::string_view line : lines(*text)) {
    if (std::optional<Failure> failure = parseLine(line, kind)) return failure;
  }
  return std::nullopt;
}

Error writeFailure(const std::string& dir, FailureKind kind,
                   const std::optional<Failure>& failure) {
  const std::string path = joinPath({dir, kFailureStateFile});
  const FailureKind other =
      kind == FailureKind::Launcher ? FailureKind::Program : FailureKind::Launcher;
  std::string text;
  if (failure) text += lineOf(kind, *failure);
  if (std::optional<Failure> kept = readFailure(dir, other)) text += lineOf(other, *kept);
  if (text.empty()) {
    if (!fileInfo(path).ok()) return Error();
    return removeFile(path);
  }
  return writeFile(path, text, kDataFileMode);
}

Failure failedAgain(const std::optional<Failure>& earlier, std::string release, std::string digest,
                    std::string file, int64_t now) {
  const bool same = earlier && earlier->release == release && earlier->digest == digest;
  return Failure{std::move(release), std::move(digest), std::move(file), now,
                 same ? earlier->tries + 1 : 1};
}

bool mayRetry(const Failure& failure, int64_t now) {
  if (now < failure.at) return true;
  const int64_t wait = failure.tries <= 1 ? kFirstRetrySeconds : kLaterRetrySeconds;
  return now - failure.at >= wait;
}

std::string retryWait(const Failure& failure) {
  return failure.tries <= 1 ? "1시간" : "1일";
}

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
