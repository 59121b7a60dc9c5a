#pragma once

#include <string>

#include "error.h"

// The error text of the POSIX platform layer; only *_posix.cpp include this.

// "OP PATH: the system's text for errno".
Error osError(const std::string& op, const std::string& path, int errnum);

// "WHAT: OpenSSL's text for the oldest error it queued"; the queue is left
// empty for the next call.
Error openSslError(const std::string& what);
