#pragma once

#include <string>
#include <vector>

#include "program_image.h"

// Facts about this system's program loader, for the checks made before a
// program is started.

// The kind of program that this build is, and so what this machine runs.
ProgramKind runningProgramKind();

// Where the Windows loader finds the DLLs of a program besides the
// program's own folder and the folders of PATH: the system folder and the
// Windows folder, and the known DLLs that it always has. `checks` is false
// on a system whose loader does not take DLLs from Windows' places: there
// is nothing to check there.
struct DllPlaces {
  bool checks = false;
  std::vector<std::string> systemFolders;
  std::vector<std::string> knownDlls;
};
DllPlaces dllPlaces();
