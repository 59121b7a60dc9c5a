#include "shortcut.h"

#include "codepage.h"
#include "embedded.h"
#include "env.h"
#include "fs.h"
#include "layout.h"
#include "paths.h"
#include "process.h"
#include "shortcut_text.h"

namespace {

std::string trimSpace(const std::string& text) {
  const char* kSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The desktop can be redirected (OneDrive, a policy); PowerShell knows where.
std::string desktopFolder() {
  std::string folder = joinPath({getEnv("USERPROFILE"), "Desktop"});
  ProcessOptions query;
  query.args = {"powershell", "-NoProfile", "-Command", "[Environment]::GetFolderPath('Desktop')"};
  query.out = Stdio::Capture;
  query.err = Stdio::Capture;
  if (Result<ProcessOutput> answer = runProcess(query); answer.ok()) {
    // PowerShell writes to a pipe in the console's code page, not UTF-8.
    std::string reported = trimSpace(consoleOutputText(answer->out));
    if (!reported.empty()) folder = reported;
  }
  return folder;
}

}  // namespace

void makeShortcut(const std::string& target, const std::string& arguments,
                  const std::string& folder) {
  const std::string desktop = desktopFolder();
  // Names that earlier versions of the program left on the desktop; mostly
  // they are not there.
  static_cast<void>(removeFile(joinPath({desktop, "BrambleHolt.lnk"})));
  static_cast<void>(removeFile(joinPath({desktop, "ZELKORA.bat"})));

  const std::string link = joinPath({desktop, "ZELKORA.lnk"});
  std::string icon = joinPath({folder, kIconFile});
  if (writeFile(icon, iconData, kDataFileMode)) icon = joinPath({folder, kLauncherExe});

  ProcessOptions make;
  make.args = {"powershell", "-NoProfile", "-Command",
               shortcutScript(link, target, arguments, folder, icon)};
  // Restricted or stub PowerShell hosts can end with status 0 without having
  // made anything, so only a shortcut file on the desktop counts.
  if (runProcess(make).ok() && fileInfo(link).ok()) return;
  // The command interpreter reads a batch file in the console's code page.
  // A desktop that cannot be written to gets no shortcut; the start goes on.
  static_cast<void>(writeFile(joinPath({desktop, "BrambleHolt.bat"}),
                              batchFileBytes(fallbackBatch(folder, target, arguments)),
                              kDataFileMode));
}
