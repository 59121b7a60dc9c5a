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

// What one walk of the launcher's folder found. The walk starts at `exe`
// and follows the DLLs beside it that it imports, and theirs in turn, as the
// loader would take them.
struct LauncherCheck {
  // The launcher counts as installed: `exe` is a whole image of
  // `search.kind`, every listed file is present, and every listed file that
  // the walk reaches is a whole image too. Without a list, every image that
  // the walk reaches beside `exe` is judged.
  bool installed = true;
  // The first file that made it not installed, relative to the folder of
  // `exe`; empty when it is installed.
  std::string broken;
  // DLLs that the loader finds in none of its places: beside `exe`, the
  // system folders, the absolute folders of PATH (where only a whole image
  // of `search.kind` counts). API-set names ("api-ms-*", "ext-ms-*") and
  // known DLLs count as present. A name without an extension gets ".dll", as
  // the loader adds it. Spelled as the first import table that names them,
  // in the order met. Any doubt counts as present: a file that cannot be
  // read or parsed, an image of another kind, a system that does not check.
  std::vector<std::string> missing;
  // Full paths of files beside `exe` that the walk reaches, that the list
  // does not hold and that are no whole image of `search.kind`, or are a
  // Visual C++ runtime DLL: a DLL the player dropped there, often one for
  // another machine or an outdated runtime. The loader would
  // take them and fail; the walk goes on as if they were not there. Only
  // with a list.
  std::vector<std::string> strays;
  // The images that the walk judged beside `exe`, relative to its folder,
  // `exe` first: the list for a folder that had none.
  std::vector<std::string> judged;
};

// One walk; `listed` are the files that the launcher's archive put in the
// folder of `exe` (relative to it), nullptr for a folder without a list.
// Reads headers and import tables only, and each listed file's information.
LauncherCheck checkLauncher(const std::string& exe, const std::vector<std::string>* listed,
                            const DllSearch& search);

// The launcher's start cannot succeed when DLLs are missing: an error that
// names them in Korean and, for the Visual C++ runtime's, tells the player
// where to get it, unless `runtimeHint` is false (the loader named another
// cause). No error for an empty list.
Error missingDllsError(const std::vector<std::string>& missing, bool runtimeHint = true);

// Whether the Visual C++ runtime is among the missing DLLs.
bool missesVcRuntime(const std::vector<std::string>& missing);

// The name a stray file beside the launcher is kept under: one that the
// loader never takes.
std::string movedAsideName(const std::string& path);
