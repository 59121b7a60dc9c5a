#pragma once

#include <cstdint>
#include <string>

// Whether `tasklist` lists a process with this image name.
bool running(const std::string& imageName);

// Asks a running launcher to close and returns once none runs; checks every
// `pauseNs` nanoseconds.
void waitPrismClosed(int64_t pauseNs = 1000000000);
