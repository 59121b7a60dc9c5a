// Stand-in for the launcher in the archive that the stand-in services serve:
// appends how it was started to %STANDIN_LAUNCH_LOG% (cwd=, one arg= per
// argument, end), as the shell stand-in of the native runs does, then stays
// for %STANDIN_LAUNCHER_MS% (default 0): a launcher still running.
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  std::string entry = "cwd=" + currentDirectory() + "\n";
  for (const std::string& arg : arguments(argc, argv)) entry += "arg=" + arg + "\n";
  entry += "end\n";
  writeBytes(env(L"STANDIN_LAUNCH_LOG").value_or("launch.log"), entry, true);
  Sleep(static_cast<DWORD>(envInt(L"STANDIN_LAUNCHER_MS", 0)));
  return 0;
}
