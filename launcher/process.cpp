#include "process.h"

#include <sstream>

#include "env.h"
#include "fs.h"
#include "paths.h"

std::string exitStatusText(uint32_t status) {
  std::ostringstream text;
  if (status >= 65536) {
    text << "exit status 0x" << std::hex << status;
  } else {
    text << "exit status " << status;
  }
  return text.str();
}

static bool hasExtension(const std::string& file) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  size_t sep = file.find_last_of(":\\/");
  return sep == std::string::npos || sep < dot;
}

// The file itself when it has an extension, then the file with each of the
// extensions appended.
static std::optional<std::string> findExecutable(const std::string& file,
                                                 const std::vector<std::string>& exts,
                                                 const LookupEnv& env) {
  if (hasExtension(file) && env.isFile(file)) return file;
  for (const std::string& ext : exts) {
    std::string candidate = file + ext;
    if (env.isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::string> lookPath(const std::string& name, const LookupEnv& env) {
  std::vector<std::string> exts;
  if (env.pathExt) {
    for (std::string e : splitList(asciiLower(*env.pathExt), ';')) {
      if (e.empty()) continue;
      if (e[0] != '.') e.insert(e.begin(), '.');
      exts.push_back(e);
    }
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};

  if (name.find_first_of(":\\/") != std::string::npos) {
    if (auto found = findExecutable(name, exts, env)) return *found;
    return Error("exec: \"" + name + "\": file does not exist");
  }

  std::optional<std::string> inCurrentDir;
  if (!env.noCurrentDir) inCurrentDir = findExecutable(joinPath({env.cwd, name}), exts, env);
  const Error dotError("exec: \"" + name +
                       "\": cannot run executable found relative to current directory");

  for (const std::string& dir : splitList(env.pathList, env.separator)) {
    if (dir.empty()) continue;
    if (auto found = findExecutable(joinPath({dir, name}), exts, env)) {
      if (inCurrentDir &&
          !samePath(absolutePath(*inCurrentDir, env.cwd), absolutePath(*found, env.cwd))) {
        return dotError;
      }
      return *found;
    }
  }
  if (inCurrentDir) return dotError;
  return Error("exec: \"" + name + "\": executable file not found in %PATH%");
}

static Result<std::string> resolveProgram(const std::string& name) {
  LookupEnv env;
  env.pathList = getEnv("PATH");
  env.separator = pathListSeparator();
  env.pathExt = lookupEnv("PATHEXT");
  env.noCurrentDir = lookupEnv("NoDefaultCurrentDirectoryInExePath").has_value();
  Result<std::string> cwd = currentDir();
  env.cwd = cwd.ok() ? *cwd : ".";
  env.isFile = isFile;
  return lookPath(name, env);
}

static Result<SpawnResult> spawnResolved(const ProcessOptions& options, bool wait) {
  if (options.args.empty()) return Error("exec: no command");
  const std::string& name = options.args[0];
  std::string program = name;
  if (name.find_first_of(":\\/") == std::string::npos) {
    Result<std::string> found = resolveProgram(name);
    if (!found.ok()) return found.error();
    program = *found;
  }
  return spawnProcess(program, options, wait);
}

Result<ProcessOutput> runProcess(const ProcessOptions& options) {
  Result<SpawnResult> result = spawnResolved(options, true);
  if (!result.ok()) return result.error();
  if (result->exitStatus != 0) return Error(exitStatusText(result->exitStatus));
  return std::move(result->output);
}

Error startProcess(const ProcessOptions& options) {
  Result<SpawnResult> result = spawnResolved(options, false);
  return result.ok() ? Error() : result.error();
}

Result<Watched> startWatched(const ProcessOptions& options) {
  Result<SpawnResult> result = spawnResolved(options, false);
  if (!result.ok()) return result.error();
  if (result->pastLoading) return Watched{WatchEnd::PastLoading, 0};
  if (result->running) return Watched{WatchEnd::TimedOut, 0};
  return Watched{WatchEnd::Exited, result->exitStatus};
}

LoaderVerdict loaderVerdict(uint32_t exitStatus) {
  switch (exitStatus) {
    case 0xC0000135u:  // STATUS_DLL_NOT_FOUND
      return LoaderVerdict::MissingModule;
    case 0xC000007Bu:  // STATUS_INVALID_IMAGE_FORMAT
    case 0xC0000139u:  // STATUS_ENTRYPOINT_NOT_FOUND
      return LoaderVerdict::BadImage;
    default:
      return LoaderVerdict::None;
  }
}
