#pragma once

#include <string>

#include "error.h"

// The network operations on the one shared client.

// The complete body of a status-200 answer.
Result<std::string> getBytes(const std::string& url);

// Fetches `url`; when `expectedSha1` is not empty, accepts the body only when
// its SHA-1 text equals it without regard to letter case; then writes it as
// the whole content of `path` (mode 0644).
Error download(const std::string& url, const std::string& path, const std::string& expectedSha1);

// The SHA-1 text of the file's content; empty when it cannot be read.
std::string sha1File(const std::string& path);
