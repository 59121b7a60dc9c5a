#pragma once

#include <string>
#include <string_view>

// Text crossing to and from programs that speak the system's code page
// rather than UTF-8: console programs writing to a pipe, and the command
// interpreter reading a batch file.

// True when `bytes` are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool isValidUtf8(std::string_view bytes);

// What a console program wrote to a pipe we read, as UTF-8. Valid UTF-8 is
// taken as it is. On Windows anything else is decoded from the console's
// output code page, or from the system locale's OEM code page when this
// process has no console. Elsewhere the bytes stay as they are.
std::string consoleOutputText(std::string_view bytes);

// UTF-8 `text` as the bytes of a batch file. On Windows: in the system
// locale's OEM code page, the one the command interpreter reads a batch file
// in, when it holds every character of `text`; otherwise the UTF-8 itself.
// Elsewhere the UTF-8 itself.
std::string batchFileBytes(std::string_view text);
