#pragma once

#include <string>
#include <string_view>

// Digests as lower-case hexadecimal text, two digits per byte, high nibble
// first.
std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
