// Stand-in for a launcher that imports a DLL which only a relative folder of
// PATH holds: the program's check cannot tell that the loader finds it, the
// loader can. Records its start as the launcher stand-in does.
#include "standin.h"

extern "C" __declspec(dllimport) int zelkora_found_export();

int wmain(int argc, wchar_t** argv) {
  std::string entry = "cwd=" + currentDirectory() + "\n";
  for (const std::string& arg : arguments(argc, argv)) entry += "arg=" + arg + "\n";
  entry += "end\n";
  writeBytes(env(L"STANDIN_LAUNCH_LOG").value_or("launch.log"), entry, true);
  return zelkora_found_export();
}
