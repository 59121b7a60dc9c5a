#include "driver.h"

#include <memory>
#include <utility>

#include "console.h"
#include "documents.h"
#include "embedded.h"
#include "env.h"
#include "fabric.h"
#include "failure_state.h"
#include "fs.h"
#include "http.h"
#include "instance.h"
#include "launcher_runtime.h"
#include "layout.h"
#include "look.h"
#include "mod.h"
#include "paths.h"
#include "prism_install.h"
#include "process.h"
#include "run_lock.h"
#include "running.h"
#include "selfupdate.h"
#include "shortcut.h"
#include "statement_fetch.h"

namespace {

constexpr int64_t kModWarningPauseNs = 4000000000;
constexpr int64_t kRunLockPauseNs = 500000000;
constexpr int64_t kRunLockPatienceNs = 600000000000;
// A first start on a slow disk, with a scanner reading every DLL as it is
// mapped, can take this long to get past the loader. A healthy launcher
// ends the watch as soon as it is past loading.
constexpr int64_t kLoaderWatchNs = 30000000000;

// A relative base directory is resolved against our own current directory,
// where every earlier step found the launcher, not the child's.
ProcessOptions launcherStart(const std::string& launcherExe, const std::string& baseDir) {
  std::string program = launcherExe;
  if (Result<std::string> cwd = currentDir(); cwd.ok()) program = absolutePath(launcherExe, *cwd);
  ProcessOptions options;
  options.args = {program, "--launch", std::string(kInstanceId)};
  options.workDir = baseDir;
  return options;
}

// The import walk can be wrong where the loader is not: the launcher is
// started anyway, with only the loader's dialog off, and watched until it
// is past loading. The loader's verdict when it ended the launcher; None
// when the launcher got past loading, ended otherwise, or is still loading
// when the watch runs out (a warning then: the player may see nothing). An
// error with the system's reason when it cannot be started at all: an
// antivirus or Smart App Control refusing it is no missing runtime.
Result<LoaderVerdict> startLauncherWatched(const std::string& launcherExe,
                                           const std::string& baseDir, const Error& missing) {
  ProcessOptions options = launcherStart(launcherExe, baseDir);
  options.watchNs = kLoaderWatchNs;
  options.noErrorDialogs = true;
  Result<Watched> watched = startWatched(options);
  if (!watched.ok()) return Error::wrap("런처 실행 실패: %w", watched.error());
  if (watched->end == WatchEnd::TimedOut) {
    printLine("    (주의) 런처가 아직 뜨지 않았습니다. 창이 뜨지 않으면: " + missing.message());
  }
  if (watched->end != WatchEnd::Exited) return LoaderVerdict::None;
  return loaderVerdict(watched->exitStatus);
}

// A DLL that the player put beside the launcher, for another machine or
// broken, would be taken by the loader and fail it: it goes where the loader
// never looks, and the player learns where.
void moveStraysAside(const std::vector<std::string>& strays) {
  for (const std::string& path : strays) {
    const std::string aside = movedAsideName(path);
    if (renameFile(path, aside)) {
      printLine("    (주의) 이 PC에 맞지 않는 파일이 런처 폴더에 있습니다. 지워 주세요: " + path);
    } else {
      printLine("    (주의) 이 PC에 맞지 않는 파일을 옮겨 두었습니다: " +
                std::string(lastElement(path)) + " → " + std::string(lastElement(aside)));
    }
  }
}

// The lock of `baseDir`, waited for while another run holds it (a
// reinstall may take minutes); an error when it still does after that. A
// system without a lock to give lets the run go on without one.
Result<std::unique_ptr<RunLock>> takeRunLock(const std::string& baseDir) {
  for (int64_t waited = 0;; waited += kRunLockPauseNs) {
    bool busy = false;
    Result<std::unique_ptr<RunLock>> lock = RunLock::tryTake(baseDir, &busy);
    if (lock.ok()) return lock;
    if (!busy) return std::unique_ptr<RunLock>();
    if (waited >= kRunLockPatienceNs) {
      return Error(
          "다른 창에서 이 프로그램이 아직 실행 중입니다. 그 창이 끝난 뒤 다시 실행해 주세요.");
    }
    if (waited == 0) printLine("    다른 창에서 이 프로그램이 실행 중이라, 끝나기를 기다립니다...");
    sleepNanoseconds(kRunLockPauseNs);
  }
}

// The launcher's install for one run: at most one request for the release
// document, whichever builds the run installs, and no download that failed
// lately in a way that trying again at once would not mend.
class LauncherInstall {
 public:
  LauncherInstall(const std::string& baseDir, const std::string& launcherExe,
                  const DllSearch& search)
      : baseDir_(baseDir), launcherExe_(launcherExe), search_(search) {}

  // Installs `build` over what `listed` names, and judges the result: a file
  // that is still not whole right after the install (a scanner took it, a
  // disk that loses writes) ends the run, and is remembered with an archive
  // that fails its digest, so that the next starts do not download it again
  // before its time.
  Result<LauncherCheck> install(const std::optional<LauncherEntries>& listed, PrismBuild build) {
    const std::optional<Failure> failed = readFailure(baseDir_, FailureKind::Launcher);
    if (failed && !mayRetry(*failed, secondsNow())) return failureError(*failed);
    if (!release_) {
      Result<Release> release = latestRelease(githubApiBase);
      if (!release.ok()) return release.error();
      release_ = std::move(*release);
    }
    Result<ReleaseAsset> asset = portableAsset(*release_, build);
    if (!asset.ok()) return asset.error();
    Result<std::string> archive = getBytes(asset->Url);
    if (!archive.ok()) return archive.error();
    auto remember = [&](std::string file) {
      const Failure failure =
          failedAgain(failed, asset->Url, asset->Digest, std::move(file), secondsNow());
      static_cast<void>(writeFailure(baseDir_, FailureKind::Launcher, failure));
      return failureError(failure);
    };
    Result<bool> matches = archiveDigestMatches(*asset, *archive);
    if (!matches.ok()) return matches.error();
    if (!*matches) return remember("");
    if (Error e = installPrism(baseDir_, *archive, build, listed ? &*listed : nullptr)) return e;
    const std::optional<LauncherEntries> written = readLauncherEntries(baseDir_);
    LauncherCheck check = checkLauncher(launcherExe_, written ? &written->files : nullptr, search_);
    moveStraysAside(check.strays);
    if (!check.installed) return remember(check.broken);
    if (failed) static_cast<void>(writeFailure(baseDir_, FailureKind::Launcher, std::nullopt));
    return check;
  }

  // Whether a download may be made now: none failed lately.
  bool mayTry() const {
    const std::optional<Failure> failed = readFailure(baseDir_, FailureKind::Launcher);
    return !failed || mayRetry(*failed, secondsNow());
  }

 private:
  // What failed, what the player can do, and when the download comes again.
  static Error failureError(const Failure& failure) {
    std::string message =
        failure.file.empty()
            ? "SHA256 불일치: " + failure.release
            : "설치한 런처 파일이 온전하지 않습니다: " + failure.file +
                  " (백신 프로그램이 검사 중이거나 치료했을 수 있습니다). 백신 프로그램의 "
                  "검역소에서 파일을 복원하거나 런처 폴더를 검사 예외로 지정해 주세요";
    return Error(message + ". 런처는 " + retryWait(failure) + " 뒤에 다시 내려받습니다.");
  }

  const std::string& baseDir_;
  const std::string& launcherExe_;
  const DllSearch& search_;
  std::optional<Release> release_;
};

Error startJudged(LauncherInstall* launcher, const std::string& baseDir,
                  const std::string& launcherExe, const LauncherCheck& check);

// A PC without the Visual C++ runtime, where a player often may not install
// it, gets the release's MinGW-w64 build, which needs none; that build's own
// check decides how it starts. Any failure of the install leaves the error
// that names the runtime.
Error switchToMinGw(LauncherInstall& launcher, const std::string& baseDir,
                    const std::string& launcherExe, const Error& missing) {
  Result<LauncherCheck> installed =
      launcher.install(readLauncherEntries(baseDir), PrismBuild::MinGw);
  if (!installed.ok()) return missing;
  printLine("    이 PC에는 Visual C++ 런타임이 없어, 런타임이 필요 없는 런처로 바꿔 설치했습니다.");
  return startJudged(nullptr, baseDir, launcherExe, *installed);
}

// Starts the launcher as `check` judged it: watched while DLLs seem to be
// missing, since Windows' own message about one names no fix. A missing
// runtime brings the MinGW build where `launcher` can install it; the
// runtime's fix is named only when the loader said that a DLL is missing.
Error startJudged(LauncherInstall* launcher, const std::string& baseDir,
                  const std::string& launcherExe, const LauncherCheck& check) {
  Error e = missingDllsError(check.missing);
  if (!e) return startProcess(launcherStart(launcherExe, baseDir));
  Result<LoaderVerdict> verdict = startLauncherWatched(launcherExe, baseDir, e);
  if (!verdict.ok()) return verdict.error();
  if (*verdict == LoaderVerdict::None) return Error();
  if (*verdict == LoaderVerdict::BadImage) return missingDllsError(check.missing, false);
  if (launcher != nullptr && missesVcRuntime(check.missing)) {
    return switchToMinGw(*launcher, baseDir, launcherExe, e);
  }
  return e;
}

}  // namespace

Error run(const std::vector<std::string>& args) {
  Result<Config> config = decodeConfig(configJSON);
  if (!config.ok()) return config.error();

  printLine("== ZELKORA 설치/실행 ==");

  const std::string baseDir = joinPath({getEnv("LOCALAPPDATA"), kBaseDirName});
  const std::string launcherExe = joinPath({baseDir, kLauncherExe});
  if (Error e = makeDirs(baseDir, kDirMode)) return e;

  // The copy that a self-update hands the run to runs under its parent's.
  std::unique_ptr<RunLock> lock;
  if (!handedOver(args)) {
    Result<std::unique_ptr<RunLock>> taken = takeRunLock(baseDir);
    if (!taken.ok()) return taken.error();
    lock = std::move(*taken);
  }

  // Fetched once, by whichever step needs it first.
  StatementFetch statements(*config);
  if (selfUpdate(*config, baseDir, args, statements)) return Error();

  const std::string installedCopy = joinPath({baseDir, kInstalledCopy});
  placeSelf(installedCopy);

  // The launcher's folder is walked once: step 4 starts by this verdict.
  const DllSearch search = dllSearch();
  const std::optional<LauncherEntries> listed = readLauncherEntries(baseDir);
  LauncherCheck check = checkLauncher(launcherExe, listed ? &listed->files : nullptr, search);
  LauncherInstall launcher(baseDir, launcherExe, search);
  // A reinstall that was cut off is finished, whatever the walk says.
  if (!check.installed || (listed && listed->installing)) {
    printLine("[1/4] 런처(Prism Launcher) 내려받는 중...");
    // A launcher that still runs would keep its files from being replaced.
    if (listed || isFile(launcherExe)) waitPrismClosed();
    const PrismBuild build = listed ? listed->build : PrismBuild::Msvc;
    Result<LauncherCheck> installed = launcher.install(listed, build);
    if (!installed.ok()) return Error::wrap("런처 설치 실패: %w", installed.error());
    check = std::move(*installed);
  } else if (listed && listed->judged && launcher.mayTry()) {
    // Only the archive's own list names plugins, jars and translations: one
    // real reinstall gets it. The launcher works meanwhile, so a failure
    // before anything changed lets the run go on with it.
    printLine("[1/4] 런처(Prism Launcher) 내려받는 중...");
    waitPrismClosed();
    Result<LauncherCheck> installed = launcher.install(listed, listed->build);
    if (installed.ok()) {
      check = std::move(*installed);
    } else if (std::optional<LauncherEntries> now = readLauncherEntries(baseDir);
               isFile(launcherExe) && now && !now->installing) {
      printLine("    (주의) 런처를 새로 받지 못해 지금 런처를 씁니다: " +
                installed.error().message());
      moveStraysAside(check.strays);
    } else {
      return Error::wrap("런처 설치 실패: %w", installed.error());
    }
  } else {
    printLine("[1/4] 런처가 이미 설치되어 있습니다.");
    moveStraysAside(check.strays);
    // A folder from before the list was kept: what was judged stands for
    // what the archive wrote until the next start installs it again.
    if (!listed) {
      static_cast<void>(
          writeLauncherEntries(baseDir, {PrismBuild::Msvc, check.judged, false, true}));
    }
    waitPrismClosed();
    const std::string aside = joinPath({baseDir, kLauncherAside});
    if (isFile(aside)) static_cast<void>(removeFile(aside));
  }

  const std::string instanceDir = joinPath({baseDir, kInstancesDir, kInstanceId});
  const std::string gameDir = joinPath({instanceDir, kGameDir});
  const std::string modsDir = joinPath({gameDir, kModsDir});
  if (Error e = makeDirs(modsDir, kDirMode)) return e;

  printLine("[2/4] 게임 설정 쓰는 중...");
  if (Error e = setCfg(joinPath({instanceDir, "instance.cfg"}),
                       instanceSettings(config->ServerAddress))) {
    return e;
  }
  if (Error e = installLook(baseDir)) printLine("    (주의) 런처 꾸미기 실패: " + e.message());
  if (Error e = writeFile(joinPath({instanceDir, "mmc-pack.json"}), mmcPackJSON, kDataFileMode)) {
    return e;
  }
  Result<std::string> servers = serversDat("ZELKORA", config->ServerAddress);
  if (!servers.ok()) return servers.error();
  if (Error e = writeFile(joinPath({gameDir, "servers.dat"}), *servers, kDataFileMode)) return e;

  printLine("[3/4] 모드 내려받는 중...");
  if (Error e = installFabricAPI(modsDir)) return Error::wrap("Fabric API 설치 실패: %w", e);
  if (Error e = installMod(*config, modsDir, statements)) {
    if (!isFile(joinPath({modsDir, kModJar}))) {
      return Error::wrap("모드 설치 실패: %w", e);
    }
    printLine("    (주의) 모드를 새로 못 바꿨어요. 게임이 켜져 있다면 끄고 다시 실행해 주세요.");
    printLine("     " + e.message());
    sleepNanoseconds(kModWarningPauseNs);
  }

  printLine("[4/4] 바탕화면 바로가기 만들고 실행...");
  if (isFile(installedCopy)) {
    makeShortcut(installedCopy, "", baseDir);
  } else {
    makeShortcut(launcherExe, "--launch " + std::string(kInstanceId), baseDir);
  }
  return startJudged(&launcher, baseDir, launcherExe, check);
}

int programMain(const std::vector<std::string>& args) {
  Error e = run(args);
  if (!e) return 0;
  printLine("\n오류: " + e.message());
  printLine("엔터를 누르면 닫힙니다.");
  waitForEnter();
  return 1;
}
