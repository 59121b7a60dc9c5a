#include "selfupdate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "build_identity.h"
#include "console.h"
#include "digest.h"
#include "embedded.h"
#include "fs.h"
#include "http.h"
#include "layout.h"
#include "loader.h"
#include "paths.h"
#include "process.h"
#include "program_image.h"
#include "statement_fetch.h"

namespace {

// Anything shorter is an error page or a truncated answer, never a program.
constexpr size_t kMinProgramSize = 1048576;
// An on-access scanner holds a program it has just seen written or run for
// a few seconds: the new build is taken only once it lets go, and the
// copies are renamed back only then.
constexpr int64_t kScanPatienceNs = 10000000000;

// Puts the running build back as the installed copy after a swap that went
// wrong: the previous copy renamed back, or, when that fails too, the running
// build's bytes written anew. Nothing is left to try beyond that, and the run
// goes on either way.
void putBack(const std::string& installedCopy, const std::string& previousCopy,
             const std::string& runningBuild) {
  if (!renameFilePatiently(previousCopy, installedCopy, kScanPatienceNs)) return;
  static_cast<void>(
      writeFilePatiently(installedCopy, runningBuild, kProgramFileMode, kScanPatienceNs));
}

}  // namespace

// The new build is written beside first: a run that dies while writing
// leaves the installed copy untouched. Every wait for a scanner comes before
// the installed copy moves: the new build is held so that its rename cannot
// be refused, and the two renames follow back to back, so that the path
// that the shortcut starts is missing only between them.
bool swapInBuild(const std::string& installedCopy, const std::string& previousCopy,
                 const std::string& newBuild, const std::string& data,
                 const std::string& runningBuild) {
  // A new build left behind is replaced by the next update's write.
  if (writeFile(newBuild, data, kProgramFileMode)) {
    static_cast<void>(removeFile(newBuild));
    return false;
  }
  bool waited = false;
  Result<std::unique_ptr<HeldFile>> held = holdForRename(newBuild, kScanPatienceNs, [&waited] {
    waited = true;
    printLine("백신 프로그램이 새 버전을 검사하는 중입니다…");
  });
  if (!held.ok()) {
    if (waited) {
      printLine("    (주의) 백신 검사가 끝나지 않아 이번에는 새 버전으로 바꾸지 않았습니다.");
    }
    static_cast<void>(removeFile(newBuild));
    return false;
  }
  if (renameFile(installedCopy, previousCopy)) {
    held->reset();
    static_cast<void>(removeFile(newBuild));
    return false;
  }
  Error in = (*held)->renameTo(installedCopy);
  held->reset();
  if (in) {
    putBack(installedCopy, previousCopy, runningBuild);
    static_cast<void>(removeFile(newBuild));
    return false;
  }
  return true;
}

namespace {

// Statuses from 0xC0000000 on are NTSTATUS failures: the system's loader
// ended the process (a missing DLL, a bad image) before the program ran.
bool endedByTheLoader(uint32_t status) {
  return status >= 0xC0000000u;
}

}  // namespace

namespace {

// "YYYY-MM-DD" of a time in seconds since 1970, UTC.
std::string utcDate(int64_t seconds) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(sys_seconds{seconds * 1s})};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The published build of a keyless build: whatever the address answers.
std::optional<std::string> fetchUnsigned(const Config& config) {
  Result<std::string> published = getBytes(config.LauncherUrl);
  if (!published.ok()) return std::nullopt;
  return std::move(*published);
}

// The published build of a keyed build: only what a verified statement
// names, newer than this build, and only when it differs from `current`.
// Each refusal is one line that tells the player what to do; nothing from
// the answer is shown. A lost connection is silent, as for a keyless build.
std::optional<std::string> fetchSigned(const Config& config, const std::string& current,
                                       StatementFetch& statements) {
  const FetchedStatement& fetched = statements.get();
  if (fetched.outcome == FetchOutcome::kNoAnswer) return std::nullopt;
  if (fetched.outcome == FetchOutcome::kFacility) {
    printLine(
        "    (주의) 이 PC에서 서명을 확인하지 못해 업데이트하지 않았어요. 관리자에게 이 줄을 "
        "알려 주세요: " +
        fetched.reason);
    return std::nullopt;
  }
  if (fetched.outcome != FetchOutcome::kVerified) {
    printLine(
        "    (주의) 새 버전 정보를 확인할 수 없어 업데이트하지 않았어요. 계속되면 관리자에게 알려 "
        "주세요.");
    return std::nullopt;
  }
  const UpdateStatement& s = fetched.statement;
  if (s.Product != kOwnProgramName || s.Exe.Name != kOwnOriginalFilename) {
    printLine(
        "    (주의) 새 버전 정보가 이 프로그램 것이 아니어서 업데이트하지 않았어요. 관리자에게 "
        "알려 주세요.");
    return std::nullopt;
  }
  Result<std::string> currentSha256 = sha256Hex(current);
  if (!currentSha256.ok()) {
    printLine(
        "    (주의) 이 PC에서 서명을 확인하지 못해 업데이트하지 않았어요. 관리자에게 이 줄을 "
        "알려 주세요: " +
        currentSha256.error().message());
    return std::nullopt;
  }
  // An old statement replayed, or an old build under the same number,
  // would take players back to a build with known faults.
  std::optional<std::strong_ordering> order = compareVersions(s.Version, ownVersion);
  if (!order || *order < 0 || (*order == 0 && s.Exe.Sha256 != *currentSha256)) {
    printLine(
        "    (주의) 새 버전 정보가 지금 버전보다 오래되어 업데이트하지 않았어요. 관리자에게 알려 "
        "주세요.");
    return std::nullopt;
  }
  // A host that keeps serving an old statement holds players back: said,
  // never a reason to stop the run.
  if (s.Expires < nowSeconds()) {
    printLine("    (주의) 업데이트 정보가 " + utcDate(s.Expires) +
              " 이후로 갱신되지 않았어요. 관리자에게 알려 주세요.");
  }
  if (s.Exe.Sha256 == *currentSha256) return std::nullopt;

  Result<HttpResponse> answer = httpClient().send(config.LauncherUrl, {}, s.Exe.Size);
  if (!answer.ok()) return std::nullopt;
  // The statement and the file go up one after the other: between the two,
  // the next start takes it.
  Result<std::string> sha256 = sha256Hex(answer->body);
  if (answer->status != 200 || answer->body.size() != s.Exe.Size || !sha256.ok() ||
      *sha256 != s.Exe.Sha256) {
    printLine(
        "    (주의) 받은 새 버전이 서명된 정보와 달라 업데이트하지 않았어요. 잠시 뒤 다시 실행해 "
        "주세요.");
    return std::nullopt;
  }
  return std::move(answer->body);
}

}  // namespace

bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args) {
  StatementFetch statements(config);
  return selfUpdate(config, baseDir, args, statements);
}

bool selfUpdate(const Config& config, const std::string& baseDir,
                const std::vector<std::string>& args, StatementFetch& statements) {
  const std::string installedCopy = joinPath({baseDir, kInstalledCopy});
  const std::string previousCopy = joinPath({baseDir, kPreviousCopy});
  const std::string newBuild = joinPath({baseDir, kNewBuild});

  // Fails while an updated copy that was handed the run still runs from it,
  // and when there is none: both are fine.
  static_cast<void>(removeFile(previousCopy));

  if (config.LauncherUrl.empty()) return false;
  if (args.size() > 1 && std::find(args.begin() + 1, args.end(), "--updated") != args.end()) {
    return false;
  }
  Result<std::string> ownPath = ownExecutablePath();
  if (!ownPath.ok() || !samePath(*ownPath, installedCopy)) return false;
  Result<std::string> current = readFile(installedCopy);
  if (!current.ok()) return false;

  printLine("런처 새 버전 확인 중...");
  std::optional<std::string> published =
      config.UpdateKeys.empty() ? fetchUnsigned(config) : fetchSigned(config, *current, statements);
  if (!published) return false;
  if (published->size() < kMinProgramSize) return false;
  if (*published == *current) return false;
  // An upload cut short or an error page would end every later start.
  const ProgramKind kind = runningProgramKind();
  if (checkProgramImage(*published, kind)) return false;
  // Another whole program, such as the launcher's exe uploaded by mistake,
  // could end self-update for good: only a build of this program is taken.
  // Ours is compiled in: a running copy whose own file cannot be read back
  // would otherwise decline every update for ever. The admin learns from
  // the players' windows why they stay on the old build.
  const ProgramIdentity ours{std::string(kOwnOriginalFilename), std::string(kOwnProductName)};
  Result<ProgramIdentity> theirs = programIdentity(*published, kind);
  if (!theirs.ok() || *theirs != ours) {
    printLine("    (주의) 새 버전이 이 프로그램이 아니어서 받지 않았습니다");
    return false;
  }

  printLine("런처를 새 버전으로 바꾸는 중...");
  if (!swapInBuild(installedCopy, previousCopy, newBuild, *published, *current)) return false;

  ProcessOptions options;
  options.args = {installedCopy, "--updated"};
  options.workDir = baseDir;
  options.in = Stdio::Inherit;
  options.out = Stdio::Inherit;
  options.err = Stdio::Inherit;
  Result<SpawnResult> child = spawnProcess(installedCopy, options, true);
  if (child.ok() && child->exitStatus == 0) return true;
  printLine("새 런처 실행 실패: " +
            (child.ok() ? exitStatusText(child->exitStatus) : child.error().message()));
  // A copy that ran and failed in its own way stays; one that never ran is
  // put back, so that the shortcut keeps starting a program, and this run
  // goes on with the running build.
  if (child.ok() && !endedByTheLoader(child->exitStatus)) return true;
  putBack(installedCopy, previousCopy, *current);
  return false;
}

void placeSelf(const std::string& installedCopy) {
  Result<std::string> ownPath = ownExecutablePath();
  if (!ownPath.ok() || samePath(*ownPath, installedCopy)) return;
  Result<std::string> self = readFile(*ownPath);
  if (!self.ok()) return;
  // Silent by design: the installed copy may be running in another window.
  static_cast<void>(writeFile(installedCopy, *self, kProgramFileMode));
}
