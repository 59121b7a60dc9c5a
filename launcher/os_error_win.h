#pragma once

#include <string>
#include <string_view>

#include "error.h"

// Helpers of the Windows platform layer; only *_win.cpp include this.

// UTF-8 to UTF-16 and back, for the ...W calls. Invalid sequences become
// U+FFFD rather than failing the call.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for a Win32 error code, in the user's language.
std::string systemErrorText(unsigned long code);

// The system's text for an NTSTATUS code, the result of BCrypt's calls.
std::string ntStatusText(long status);

// "OP PATH: the system's text for code".
Error osError(const std::string& op, const std::string& path, unsigned long code);
