#pragma once

#include <string>
#include <string_view>

// The texts that make the desktop shortcut, as pure functions.

// `value` as a PowerShell single-quoted string literal: enclosed in
// apostrophes, with every character that PowerShell takes as a single quote
// (the apostrophe and U+2018 to U+201B) doubled and nothing else changed.
std::string powerShellLiteral(std::string_view value);

// One line of PowerShell that makes the shortcut file `link` through
// WScript.Shell, starting `target` with `arguments` in `folder`, with the icon
// at `icon`, and saves it.
std::string shortcutScript(std::string_view link, std::string_view target,
                           std::string_view arguments, std::string_view folder,
                           std::string_view icon);

// The batch file that stands in for the shortcut: three CR LF lines that
// change to `folder` and start `target` with `arguments`. Percent signs are
// doubled; the blank after the quoted target stays when `arguments` is empty.
std::string fallbackBatch(std::string_view folder, std::string_view target,
                          std::string_view arguments);
