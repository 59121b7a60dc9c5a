#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "loader.h"
#include "program_image.h"

// Whether the launcher's DLLs are where the Windows loader looks for them,
// told from the import tables alone: nothing is loaded.

// Where the loader looks, and what kind of image it loads.
struct DllSearch {
  ProgramKind kind;
  DllPlaces places;
  std::vector<std::string> pathFolders;
};

// The running system's: its loader's places and the folders of PATH.
DllSearch dllSearch();

// The DLLs that `exe` imports, and that the DLLs found beside it import in
// turn, which are in none of: the folder of `exe`, the system folders, the
// absolute folders of PATH; API-set names ("api-ms-*", "ext-ms-*") and known
// DLLs count as present. A name without an extension gets ".dll", as the
// loader adds it. Spelled as the first import table that names them, in the
// order met. Any doubt counts as present: a file that cannot be read or
// parsed, an image of another kind, a system that does not check. Reads
// headers and import tables only.
std::vector<std::string> missingDlls(const std::string& exe, const DllSearch& search);

// Whether the launcher counts as installed: `exe` and every DLL beside it
// that the walk of missingDlls reaches are whole images of `search.kind`.
// A file left as zeros or cut short by a power cut is not. Reads headers and
// import tables only.
bool launcherInstalled(const std::string& exe, const DllSearch& search);

// The launcher's start cannot succeed when DLLs are missing: an error that
// names them in Korean and, for the Visual C++ runtime's, tells the player
// where to get it. No error otherwise.
Error checkLauncherDlls(const std::string& launcherExe, const DllSearch& search);
