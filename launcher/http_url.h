#pragma once

#include <string>
#include <string_view>

#include "error.h"

// An absolute address, parsed. Spaces and bytes outside ASCII in the path,
// query and fragment are percent-encoded; control characters are refused.
struct Url {
  std::string text;    // the whole address, normalised
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without brackets
  int port = 0;        // the explicit port, else the scheme's default (0 if none)
  bool hasPassword = false;
};

// Fails with a cause that names what is wrong ("invalid address: ...").
Result<Url> parseUrl(std::string_view text);

// The address that `ref` (a "Location" value: absolute, or relative to
// `base`) names.
Result<Url> resolveUrl(const Url& base, std::string_view ref);

// The address as a "Referer" header gives it: without user information and
// fragment.
std::string refererText(const Url& url);

// The address with its password, if any, replaced by "***", for messages.
std::string redactedText(const Url& url);
