#pragma once

#include <string>

// Makes the desktop shortcut "ZELKORA.lnk" (or the batch file fallback) that
// starts `target` with `arguments` in `folder`. Every failure is absorbed.
void makeShortcut(const std::string& target, const std::string& arguments,
                  const std::string& folder);
