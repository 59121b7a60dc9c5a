#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "error.h"
#include "http_transport.h"
#include "proxy.h"

// The network layer: one HTTP client and the operations on it.
//
// Every request carries "User-Agent: ZELKORA-Launcher" and
// "Accept-Encoding: gzip", and no other header of ours; gzip answers reach
// the caller inflated. Redirects (301, 302, 303, 307, 308 with a
// "Location") are followed up to 10 times, each follow-up carrying the same
// headers and a "Referer" naming the previous address. A redirect from https
// to http fails the request ("refused the redirect from https to http:
// ADDRESS"): a chain that starts on https stays on it. The proxy comes from
// the environment, read once when the client is made (see proxy.h). No
// cookies are kept.
//
// A failed exchange reads `Get "ADDRESS": CAUSE`, with the address of the
// request that failed.

struct HttpSettings {
  // The whole request: connecting, every redirect, the answer, the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
  // Name resolution and TCP connect, and the TLS handshake, per connection.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds tlsTimeout{std::chrono::seconds(10)};
  // Optional, for tools that report a chain: told of each answer as it
  // comes, redirects included, with the address it answered. The program
  // sets none.
  std::function<void(const std::string& url, const ResponseHead& head)> onAnswer;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer; for an inflated body without
                        // Content-Encoding and Content-Length
  std::string body;     // read only for the status 200
  std::string url;      // the address that gave the final answer
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET through the redirect chain, with `headers` (besides ours) on
  // every request. Any final status is a success here; the body is read
  // only for 200, held once in memory. Fails only when no final answer came.
  // A body (inflated) longer than `maxBody` is cut to maxBody + 1 bytes and
  // its transfer stopped there: the caller tells it by the size.
  Result<HttpResponse> send(const std::string& url, const HttpHeaders& headers,
                            uint64_t maxBody = UINT64_MAX);

 private:
  HttpSettings settings_;
  ProxyEnv proxyEnv_;
  std::unique_ptr<HttpTransport> transport_;
};

// The one client that the program shares, made on first use.
HttpClient& httpClient();

// A status-200 answer, its body read whole. Any other final status fails
// with "ADDRESS -> HTTP STATUS", the address as it was passed.
Result<HttpResponse> get(const std::string& url);
Result<HttpResponse> get(HttpClient& client, const std::string& url);

// A status-200 answer whose body is at most `maxBody` bytes, else
// "ADDRESS: the answer is longer than N bytes".
Result<HttpResponse> getCapped(HttpClient& client, const std::string& url, uint64_t maxBody);

// The complete body of a status-200 answer.
Result<std::string> getBytes(const std::string& url);
Result<std::string> getBytes(HttpClient& client, const std::string& url);

// Fetches `url`; when `expectedSha1` is not empty, accepts the body only when
// its SHA-1 text equals it without regard to letter case (else "SHA1 불일치:
// URL", and nothing is written); then writes it as the whole content of
// `path` (mode 0644). The folder must exist. The old file stays whole when
// the write fails.
Error download(const std::string& url, const std::string& path, const std::string& expectedSha1);
Error download(HttpClient& client, const std::string& url, const std::string& path,
               const std::string& expectedSha1);
