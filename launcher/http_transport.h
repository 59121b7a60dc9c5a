#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

// The HTTP transport: one GET exchange at a time over a pool of reused
// connections. It follows no redirects, reads no proxy setting and decodes
// no content encoding: those are the client's policy (http.h).

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (any letter case), or nullptr.
const std::string* findHeader(const HttpHeaders& headers, std::string_view name);

struct TransportRequest {
  std::string url;                                  // absolute http or https address
  HttpHeaders headers;                              // sent as given; the transport adds only Host
  std::string proxy;                                // proxy address with scheme, or empty for none
  std::chrono::milliseconds connectTimeout{30000};  // name resolution and TCP connect
  // The TLS handshake, counted from the TCP connection (to the proxy, when
  // there is one, so a CONNECT exchange counts in it).
  std::chrono::milliseconds tlsTimeout{10000};
  std::chrono::steady_clock::time_point deadline;  // the end of the whole exchange
  // Only shapes the message when the deadline passes.
  std::chrono::milliseconds wholeTimeout{600000};
};

struct ResponseHead {
  int status = 0;
  HttpHeaders headers;
};

// Takes the body in pieces; an error stops the transfer and is returned by
// exchange() as it is.
using BodyWriter = std::function<Error(std::string_view)>;

// Decides, once the head of the final answer is in, whether to read the
// body: a writer to read it, or an empty function to leave it unread (the
// transfer stops there and the connection is not kept).
using HeadHandler = std::function<BodyWriter(const ResponseHead&)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // One GET exchange. On success `head` holds the final answer's status and
  // headers (interim 1xx answers are skipped). Fails with a cause in the
  // transport's words, without the address.
  virtual Error exchange(const TransportRequest& request, ResponseHead& head,
                         const HeadHandler& onHead) = 0;
};

// The transport of this build. Certificates are always verified against the
// system's trusted roots and the host name; HTTP/2 is offered through ALPN.
std::unique_ptr<HttpTransport> makeHttpTransport();
