#include "driver.h"

#include "console.h"
#include "documents.h"
#include "embedded.h"
#include "env.h"
#include "fabric.h"
#include "fs.h"
#include "instance.h"
#include "launcher_runtime.h"
#include "layout.h"
#include "look.h"
#include "mod.h"
#include "paths.h"
#include "prism_install.h"
#include "process.h"
#include "running.h"
#include "selfupdate.h"
#include "shortcut.h"
#include "statement_fetch.h"

namespace {

constexpr int64_t kModWarningPauseNs = 4000000000;
// A first start on a slow disk, with a scanner reading every DLL as it is
// mapped, can take this long to get past the loader. A healthy launcher
// ends the watch as soon as it is past loading.
constexpr int64_t kLoaderVerdictNs = 30000000000;

bool exists(const std::string& path) {
  return fileInfo(path).ok();
}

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
  options.watchNs = kLoaderVerdictNs;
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
  auto fileName = [](const std::string& path) { return path.substr(path.rfind('\\') + 1); };
  for (const std::string& path : strays) {
    const std::string name = fileName(path);
    const std::string aside = movedAsideName(path);
    if (renameFile(path, aside)) {
      printLine("    (주의) 이 PC에 맞지 않는 파일이 런처 폴더에 있습니다. 지워 주세요: " + path);
    } else {
      printLine("    (주의) 이 PC에 맞지 않는 파일을 옮겨 두었습니다: " + name + " → " +
                fileName(aside));
    }
  }
}

// One walk of the launcher's folder, by its list when it has one.
LauncherCheck checkLauncherIn(const std::string& launcherExe,
                              const std::optional<LauncherEntries>& listed,
                              const DllSearch& search) {
  return checkLauncher(launcherExe, listed ? &listed->files : nullptr, search);
}

// Installs `build` over what `listed` names, and judges the result: a file
// that is still not whole right after the install (a scanner took it, a
// disk that loses writes) ends the run, or every start would download the
// launcher again.
Error installLauncher(const std::string& baseDir, const std::string& launcherExe,
                      const std::optional<LauncherEntries>& listed, PrismBuild build,
                      const DllSearch& search, LauncherCheck* check) {
  if (Error e = installPrism(baseDir, githubApiBase, build, listed ? &*listed : nullptr)) return e;
  *check = checkLauncherIn(launcherExe, readLauncherEntries(baseDir), search);
  moveStraysAside(check->strays);
  if (!check->installed) {
    return Error("설치한 런처 파일이 온전하지 않습니다: " + check->broken +
                 " (백신 프로그램이 검사 중이거나 치료했을 수 있습니다)");
  }
  return Error();
}

// A PC without the Visual C++ runtime, where a player often may not install
// it, gets the release's MinGW-w64 build, which needs none. Any failure on
// the way leaves the error that names the runtime.
Error switchToMinGw(const std::string& baseDir, const std::string& launcherExe,
                    const DllSearch& search, const Error& missing) {
  LauncherCheck check;
  if (installLauncher(baseDir, launcherExe, readLauncherEntries(baseDir), PrismBuild::MinGw, search,
                      &check)) {
    return missing;
  }
  printLine("    이 PC에는 Visual C++ 런타임이 없어, 런타임이 필요 없는 런처로 바꿔 설치했습니다.");
  Result<LoaderVerdict> verdict = startLauncherWatched(launcherExe, baseDir, missing);
  if (!verdict.ok()) return verdict.error();
  return *verdict == LoaderVerdict::None ? Error() : missing;
}

}  // namespace

Error run(const std::vector<std::string>& args) {
  Result<Config> config = decodeConfig(configJSON);
  if (!config.ok()) return config.error();

  printLine("== ZELKORA 설치/실행 ==");

  const std::string baseDir = joinPath({getEnv("LOCALAPPDATA"), kBaseDirName});
  const std::string launcherExe = joinPath({baseDir, kLauncherExe});
  if (Error e = makeDirs(baseDir, kDirMode)) return e;

  // Fetched once, by whichever step needs it first.
  StatementFetch statements(*config);
  if (selfUpdate(*config, baseDir, args, statements)) return Error();

  const std::string installedCopy = joinPath({baseDir, kInstalledCopy});
  placeSelf(installedCopy);

  // The launcher's folder is walked once: step 4 starts by this verdict.
  const DllSearch search = dllSearch();
  const std::optional<LauncherEntries> listed = readLauncherEntries(baseDir);
  LauncherCheck check = checkLauncherIn(launcherExe, listed, search);
  if (!check.installed) {
    printLine("[1/4] 런처(Prism Launcher) 내려받는 중...");
    const PrismBuild build = listed ? listed->build : PrismBuild::Msvc;
    if (Error e = installLauncher(baseDir, launcherExe, listed, build, search, &check)) {
      return Error::wrap("런처 설치 실패: %w", e);
    }
  } else {
    printLine("[1/4] 런처가 이미 설치되어 있습니다.");
    moveStraysAside(check.strays);
    // A folder from before the list was kept: what was judged stands for
    // what the archive wrote. Without a list it is judged this way again.
    if (!listed) static_cast<void>(writeLauncherEntries(baseDir, {PrismBuild::Msvc, check.judged}));
    waitPrismClosed();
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
    if (!exists(joinPath({modsDir, kModJar}))) {
      return Error::wrap("모드 설치 실패: %w", e);
    }
    printLine("    (주의) 모드를 새로 못 바꿨어요. 게임이 켜져 있다면 끄고 다시 실행해 주세요.");
    printLine("     " + e.message());
    sleepNanoseconds(kModWarningPauseNs);
  }

  printLine("[4/4] 바탕화면 바로가기 만들고 실행...");
  if (exists(installedCopy)) {
    makeShortcut(installedCopy, "", baseDir);
  } else {
    makeShortcut(launcherExe, "--launch " + std::string(kInstanceId), baseDir);
  }
  // Windows' own message about a missing DLL names no fix.
  if (Error e = missingDllsError(check.missing)) {
    Result<LoaderVerdict> verdict = startLauncherWatched(launcherExe, baseDir, e);
    if (!verdict.ok()) return verdict.error();
    if (*verdict == LoaderVerdict::None) return Error();
    if (*verdict == LoaderVerdict::MissingModule && missesVcRuntime(check.missing)) {
      return switchToMinGw(baseDir, launcherExe, search, e);
    }
    return e;
  }
  return startProcess(launcherStart(launcherExe, baseDir));
}

int programMain(const std::vector<std::string>& args) {
  Error e = run(args);
  if (!e) return 0;
  printLine("\n오류: " + e.message());
  printLine("엔터를 누르면 닫힙니다.");
  waitForEnter();
  return 1;
}
