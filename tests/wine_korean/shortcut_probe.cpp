// Makes the desktop shortcut as step 4 of a run does, with our own platform
// layer and the program's manifest (UTF-8 code page):
//
//   shortcut_probe NAME=VALUE... [--launcher]
//
// sets the variables inside Windows (Wine sets USERPROFILE and LOCALAPPDATA
// from its own profile), then makes the shortcut to the installed copy in the
// base directory, or with --launcher to the launcher with the instance.
#include <windows.h>

#include "env.h"
#include "os_error_win.h"
#include "paths.h"
#include "shortcut.h"

int main(int argc, char** argv) {
  bool launcher = false;
  std::vector<std::string> args = programArguments(argc, argv);
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == "--launcher") {
      launcher = true;
      continue;
    }
    size_t eq = args[i].find('=');
    if (eq == std::string::npos ||
        !SetEnvironmentVariableW(widen(args[i].substr(0, eq)).c_str(),
                                 widen(args[i].substr(eq + 1)).c_str())) {
      return 2;
    }
  }
  const std::string base = joinPath({getEnv("LOCALAPPDATA"), "BrambleHolt"});
  if (launcher) {
    makeShortcut(joinPath({base, "prismlauncher.exe"}), "--launch BrambleHolt", base);
  } else {
    makeShortcut(joinPath({base, "BrambleHolt.exe"}), "", base);
  }
  return 0;
}
