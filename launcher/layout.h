#pragma once

#include <string_view>

// The names of the installation: the base directory below LOCALAPPDATA, the
// files and folders in it, and the instance's. The driver joins them into
// paths; a step that needs a name beside a path it was given takes it from
// here.

// The base directory, below LOCALAPPDATA.
constexpr std::string_view kBaseDirName = "BrambleHolt";

// In the base directory: the launcher's executable, which is also its image
// name in the process list and the last file of its archive to be unpacked.
constexpr std::string_view kLauncherExe = "prismlauncher.exe";

// In the base directory: where the launcher's exe waits while a reinstall
// runs, a name the loader never starts. The exe may still run from it; it
// goes once nothing does.
constexpr std::string_view kLauncherAside = "prismlauncher.exe.zelkora-replaced";

// In the base directory: the installed copy of this program, the previous
// copy that a self-update keeps while it hands the run over, and the new
// build while it is written.
constexpr std::string_view kInstalledCopy = "BrambleHolt.exe";
constexpr std::string_view kPreviousCopy = "BrambleHolt.old.exe";
constexpr std::string_view kNewBuild = "BrambleHolt.new.exe";

// In the base directory: the desktop shortcut's icon.
constexpr std::string_view kIconFile = "BrambleHolt.ico";

// The instance: base directory, kInstancesDir, kInstanceId. The id is also
// what "--launch" names.
constexpr std::string_view kInstancesDir = "instances";
constexpr std::string_view kInstanceId = "BrambleHolt";

// In the instance directory: the game directory; in that, the mods.
constexpr std::string_view kGameDir = "minecraft";
constexpr std::string_view kModsDir = "mods";

// In the mods directory: the community mod.
constexpr std::string_view kModJar = "brambleholt-ui.jar";
