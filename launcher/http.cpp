#include "http.h"

// Placeholder until the network layer lands.
Result<std::string> getBytes(const std::string& url) { return Error("Get \"" + url + "\": no network layer"); }
Error download(const std::string& url, const std::string&, const std::string&) { return getBytes(url).error(); }
std::string sha1File(const std::string&) { return ""; }
