#include "proxy.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "env.h"
#include "http_url.h"

namespace {

std::string envAny(const char* upper, const char* lower) {
  std::string value = getEnv(upper);
  return value.empty() ? getEnv(lower) : value;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

const unsigned char kV4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool parseV4(std::string_view text, unsigned char out[4]) {
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      value = value * 10 + (text[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    out[i] = static_cast<unsigned char>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

bool parseV6(std::string_view text, unsigned char out[16]) {
  unsigned char bytes[16] = {};
  int filled = 0;
  int gap = -1;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    text.remove_prefix(2);
  } else if (!text.empty() && text.front() == ':') {
    return false;
  }
  while (!text.empty()) {
    size_t n = 0;
    while (n < text.size() && n < 5 && std::isxdigit(static_cast<unsigned char>(text[n]))) n++;
    if (n < text.size() && text[n] == '.') {
      // An embedded IPv4 address ends the text.
      if (filled > 12 || !parseV4(text, bytes + filled)) return false;
      filled += 4;
      text = {};
      break;
    }
    if (n == 0 || n > 4 || filled > 14) return false;
    unsigned value = 0;
    for (size_t i = 0; i < n; i++) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    bytes[filled++] = static_cast<unsigned char>(value >> 8);
    bytes[filled++] = static_cast<unsigned char>(value & 0xff);
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text.front() != ':') return false;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == ':') {
      if (gap >= 0) return false;
      gap = filled;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;
    }
  }
  if (gap < 0) {
    if (filled != 16) return false;
  } else {
    if (filled == 16) return false;
    int tail = filled - gap;
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<size_t>(16 - tail - gap));
  }
  std::memcpy(out, bytes, 16);
  return true;
}

bool isLoopback(const IpAddress& ip) {
  if (ip.isV4()) return ip.bytes[12] == 127;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes, kOne, 16) == 0;
}

bool sameIp(const IpAddress& a, const IpAddress& b) {
  return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

struct Cidr {
  IpAddress network;
  int bits = 0;  // over the 16-byte form
  bool contains(const IpAddress& ip) const {
    int whole = bits / 8;
    if (std::memcmp(network.bytes, ip.bytes, static_cast<size_t>(whole)) != 0) return false;
    int rest = bits % 8;
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (network.bytes[whole] & mask) == (ip.bytes[whole] & mask);
  }
};

bool parseCidr(std::string_view text, Cidr& out) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  if (!parseIp(text.substr(0, slash), out.network)) return false;
  std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return false;
  int bits = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    bits = bits * 10 + (c - '0');
  }
  int max = out.network.isV4() ? 32 : 128;
  if (bits > max) return false;
  out.bits = out.network.isV4() ? bits + 96 : bits;
  return true;
}

// Splits "host:port", "[v6]:port" or a bare host; the port is empty when
// absent. A bare IPv6 address has colons but no port.
void splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    return;
  }
  size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// True when NO_PROXY says to reach host:port directly.
bool bypassed(std::string_view noProxy, const std::string& host, const std::string& port) {
  IpAddress ip;
  bool hostIsIp = parseIp(host, ip);
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string entry = lowered(trimmed(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    Cidr cidr;
    if (parseCidr(entry, cidr)) {
      if (hostIsIp && cidr.contains(ip)) return true;
      continue;
    }
    std::string_view entryHost, entryPort;
    splitHostPort(entry, entryHost, entryPort);
    if (entryHost.empty()) continue;
    bool portMatches = entryPort.empty() || entryPort == port;
    IpAddress entryIp;
    if (parseIp(entryHost, entryIp)) {
      if (hostIsIp && sameIp(ip, entryIp) && portMatches) return true;
      continue;
    }
    if (entryHost.substr(0, 2) == "*.") entryHost.remove_prefix(1);
    bool subdomainsOnly = entryHost.front() == '.';
    std::string suffix(subdomainsOnly ? "" : ".");
    suffix += entryHost;
    bool nameMatches = (host.size() > suffix.size() &&
                        host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) ||
                       (!subdomainsOnly && host == entryHost);
    if (nameMatches && portMatches) return true;
  }
  return false;
}

Result<std::string> normalizedProxy(const std::string& value) {
  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  Result<Url> url = parseUrl(text);
  if (!url.ok()) return Error("invalid proxy address \"" + value + "\": " + url.error().message());
  if (url->scheme != "http" && url->scheme != "https" && url->scheme != "socks5" &&
      url->scheme != "socks5h") {
    return Error("invalid proxy address \"" + value + "\": unsupported scheme \"" + url->scheme +
                 "\"");
  }
  return text;
}

}  // namespace

bool IpAddress::isV4() const {
  return std::memcmp(bytes, kV4Prefix, 12) == 0;
}

bool parseIp(std::string_view text, IpAddress& out) {
  unsigned char v4[4];
  if (parseV4(text, v4)) {
    std::memcpy(out.bytes, kV4Prefix, 12);
    std::memcpy(out.bytes + 12, v4, 4);
    return true;
  }
  return text.find(':') != std::string_view::npos && parseV6(text, out.bytes);
}

ProxyEnv ProxyEnv::fromEnvironment() {
  ProxyEnv env;
  env.httpProxy = envAny("HTTP_PROXY", "http_proxy");
  env.httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
  env.noProxy = envAny("NO_PROXY", "no_proxy");
  return env;
}

Result<std::string> proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                             int port) {
  const std::string& proxy =
      scheme == "https" ? env.httpsProxy : (scheme == "http" ? env.httpProxy : std::string());
  if (proxy.empty()) return std::string();
  std::string name = lowered(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  IpAddress ip;
  if (name == "localhost" || (parseIp(name, ip) && isLoopback(ip))) return std::string();
  if (bypassed(env.noProxy, name, std::to_string(port))) return std::string();
  return normalizedProxy(proxy);
}
