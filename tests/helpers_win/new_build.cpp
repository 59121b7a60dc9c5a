// Stand-in for a published build of the program: records its arguments (one
// per line) and its working folder in %STANDIN_DIR%, then ends with
// %NEW_BUILD_STATUS%. The tests pad it with bytes to the size they need.
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  std::string dir = env(L"STANDIN_DIR").value_or(".");
  std::string args;
  for (const std::string& arg : arguments(argc, argv)) args += arg + "\n";
  writeBytes(dir + "\\new_build.args", args, false);
  writeBytes(dir + "\\new_build.cwd", currentDirectory() + "\n", false);
  return envInt(L"NEW_BUILD_STATUS", 0);
}
