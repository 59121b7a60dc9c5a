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

namespace {

constexpr int64_t kModWarningPauseNs = 4000000000;
// Long enough for the loader to end a launcher whose DLLs are missing.
constexpr int64_t kLoaderVerdictNs = 5000000000;
// What the loader ends a process with when a DLL or an entry point of one
// is missing.
constexpr uint32_t kStatusDllNotFound = 0xC0000135u;
constexpr uint32_t kStatusEntryPointNotFound = 0xC0000139u;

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
// started anyway, without the system's own dialog, and the player gets the
// error that names the fix only when the loader ends it for a missing DLL.
Error startLauncherConfirming(const std::string& launcherExe, const std::string& baseDir,
                              const Error& missing) {
  ProcessOptions options = launcherStart(launcherExe, baseDir);
  options.watchNs = kLoaderVerdictNs;
  options.noErrorDialogs = true;
  Result<std::optional<uint32_t>> ended = startWatched(options);
  if (!ended.ok()) return missing;
  if (ended->has_value() &&
      (**ended == kStatusDllNotFound || **ended == kStatusEntryPointNotFound)) {
    return missing;
  }
  return Error();
}

}  // namespace

Error run(const std::vector<std::string>& args) {
  Result<Config> config = decodeConfig(configJSON);
  if (!config.ok()) return config.error();

  printLine("== ZELKORA 설치/실행 ==");

  const std::string baseDir = joinPath({getEnv("LOCALAPPDATA"), kBaseDirName});
  const std::string launcherExe = joinPath({baseDir, kLauncherExe});
  if (Error e = makeDirs(baseDir, kDirMode)) return e;

  if (selfUpdate(*config, baseDir, args)) return Error();

  const std::string installedCopy = joinPath({baseDir, kInstalledCopy});
  placeSelf(installedCopy);

  const DllSearch search = dllSearch();
  if (!launcherInstalled(launcherExe, search)) {
    printLine("[1/4] 런처(Prism Launcher) 내려받는 중...");
    if (Error e = installPrism(baseDir)) return Error::wrap("런처 설치 실패: %w", e);
  } else {
    printLine("[1/4] 런처가 이미 설치되어 있습니다.");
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
  if (Error e = installMod(*config, modsDir)) {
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
  if (Error e = checkLauncherDlls(launcherExe, search)) {
    return startLauncherConfirming(launcherExe, baseDir, e);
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
