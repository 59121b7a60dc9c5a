#pragma once

#include <string>

#include "error.h"

// "OP PATH: the system's text for errno".
Error osError(const std::string& op, const std::string& path, int errnum);

// Windows-form path text as a POSIX path: '\' becomes '/'.
std::string toNativePath(const std::string& path);

// A POSIX path in Windows form: '/' becomes '\'.
std::string fromNativePath(const std::string& path);
