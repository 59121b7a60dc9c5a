#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The proxy settings of the environment. Each value is read from the
// upper-case name, or from the lower-case one when that is unset or empty.
struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY: for http addresses
  std::string httpsProxy;  // HTTPS_PROXY: for https addresses
  std::string noProxy;     // NO_PROXY: hosts reached directly

  static ProxyEnv fromEnvironment();
};

// The proxy through which a request to scheme://host:port goes, as an
// address with a scheme ("http://proxy:3128"), or empty text for a direct
// connection. `host` is a name or an IP address (IPv6 without brackets) and
// `port` the request's port, explicit or default.
//
// The local host (localhost, 127.0.0.0/8, ::1) is always reached directly.
// NO_PROXY is a comma-separated list: "*" for every host; an IP address or a
// CIDR range; a name, which also matches its subdomains; ".name" or
// "*.name", which matches only subdomains; names and addresses may carry
// ":port" to match only that port. A proxy value without a scheme is taken
// as http; the schemes http, https, socks5 and socks5h are accepted. Fails
// for a proxy value that is not such an address.
Result<std::string> proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                             int port);

// An IP address in 16 bytes, IPv4 as IPv4-mapped IPv6.
struct IpAddress {
  unsigned char bytes[16] = {};
  bool isV4() const;
};

// Parses dotted-quad IPv4 (decimal, no leading zeros) or IPv6 text, without
// brackets or zone. False for anything else.
bool parseIp(std::string_view text, IpAddress& out);
