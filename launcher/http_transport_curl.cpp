/*
 * Carries out one GET at a time on a single curl easy handle, whose connection cache serves later
 * exchanges too. The constructor sets the options that hold throughout; exchange() adds the
 * address, headers, proxy and limits, and points curl's callbacks at an Exchange on its own stack.
 * During curl_easy_perform the header lines build the ResponseHead, the blank line after them asks
 * the caller's handler for a writer, and the body pieces go to that writer. A callback that stops
 * the transfer leaves its reason in the Exchange, which exchange() prefers to curl's own error
 * text. Handle and error buffer are shared, so calls on one transport must not overlap.
 */
#include "http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <vector>

#include "http_platform.h"

const std::string* findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first because std::equal reads as many characters of `name` as
    // `key` has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      // Points into the caller's vector, so it holds only until that vector changes or goes away.
      return &value;
    }
  }
  return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string secondsText(std::chrono::milliseconds d) {
  char buf[32];
  // %g drops trailing zeros: 10000 ms reads "10 s" and 1500 ms reads "1.5 s".
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

// The result is a view into the same characters, without the blanks at both ends and the line
// break that curl leaves on a header line.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state of one exchange, reached from curl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  const TransportRequest* request = nullptr;
  const HeadHandler* onHead = nullptr;
  ResponseHead* head = nullptr;
  // Set at the blank line that ends the final head; header lines that come later are trailers and
  // are ignored.
  bool headDone = false;
  // Tells a body declined by the handler from a real write failure, since curl reports
  // CURLE_WRITE_ERROR for both.
  bool leftUnread = false;
  BodyWriter writer;
  Error callbackError;  // from the writer, the handler or a phase time-out

  // Connection phases, for the time-outs that curl does not split.
  bool tls = false;
  Clock::time_point start;
  // curl may try several addresses for one connection, such as IPv6 and IPv4, so each socket it
  // opens is kept and the first one found connected counts.
  std::vector<curl_socket_t> sockets;
  bool tcpConnected = false;
  Clock::time_point tcpConnectedAt;
  bool ready = false;  // connected, TLS included, or reused
};

// Exceptions must not cross curl's C frames; they become errors.
template <class F>
bool guarded(Exchange& x, F&& f) {
  try {
    // A plain false passes through without an error being set here, so the callback itself must
    // record why it stopped.
    return f();
  } catch (const std::bad_alloc&) {
    x.callbackError = Error("out of memory");
  } catch (const std::exception& e) {
    x.callbackError = Error(e.what());
  }
  return false;
}

// curl hands over one complete header line per call, not null-terminated. Returning anything but
// its length makes curl end the transfer with CURLE_WRITE_ERROR.
size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  Exchange& x = *static_cast<Exchange*>(userdata);
  size_t length = size * count;
  bool ok = guarded(x, [&] {
    std::string_view line(data, length);
    if (x.headDone) return true;  // trailers
    if (line.substr(0, 5) == "HTTP/") {
      // Each status line begins a new head, so the headers of an interim answer, such as a 103
      // before the 200, do not mix with the final ones.
      x.head->headers.clear();
      return true;
    }
    if (trimmed(line).empty()) {
      long status = 0;
      curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return true;  // interim; the real head follows
      x.head->status = static_cast<int>(status);
      x.headDone = true;
      // The handler runs inside curl_easy_perform, when status and headers are complete and before
      // any body piece is delivered.
      x.writer = (*x.onHead)(*x.head);
      if (!x.writer) {
        x.leftUnread = true;
        return false;
      }
      return true;
    }
    // A line that starts with a blank continues the previous value: "X: a" followed by "  b" gives
    // "a b". The check for an empty line above has to come first, as front() needs at least one
    // character.
    if ((line.front() == ' ' || line.front() == '\t') && !x.head->headers.empty()) {
      std::string& value = x.head->headers.back().second;
      value += ' ';
      value += trimmed(line);
      return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    x.head->headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                 std::string(trimmed(line.substr(colon + 1))));
    return true;
  });
  return ok ? length : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  Exchange& x = *static_cast<Exchange*>(userdata);
  size_t length = size * count;
  bool ok = guarded(x, [&] {
    // Calling an empty std::function would throw, so a body without a writer becomes an error of
    // its own.
    if (!x.writer) {
      x.callbackError = Error("body before the end of the header");
      return false;
    }
    // The view covers curl's buffer and ends with this call; a writer must copy what it wants to
    // keep.
    x.callbackError = x.writer(std::string_view(data, length));
    return x.callbackError.ok();
  });
  return ok ? length : 0;
}

// curl calls this when a socket is created, before it connects. The socket is therefore only noted
// here, and onProgress finds out later whether it got through.
int onSocket(void* userdata, curl_socket_t socket, curlsocktype purpose) {
  Exchange& x = *static_cast<Exchange*>(userdata);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    guarded(x, [&] {
      x.sockets.push_back(socket);
      return true;
    });
  }
  return CURL_SOCKOPT_OK;
}

// Called just before the request is sent, also on a reused connection, for which onSocket does not
// run. From then on onProgress enforces neither phase limit, and only the limit for the whole
// exchange is left.
int onReady(void* userdata, char*, char*, int, int) {
  static_cast<Exchange*>(userdata)->ready = true;
  return CURL_PREREQFUNC_OK;
}

// curl's connect time-out covers name resolution, TCP and TLS together; the
// two limits of their own are enforced here, at the pace curl calls (at
// least about once a second).
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Exchange& x = *static_cast<Exchange*>(userdata);
  if (x.ready) return 0;
  Clock::time_point now = Clock::now();
  if (!x.tcpConnected) {
    for (curl_socket_t s : x.sockets) {
      if (socketConnected(s)) {
        x.tcpConnected = true;
        // This is when the poll noticed the connection, not when it came about, so the TLS limit
        // can run late by the time between two calls.
        x.tcpConnectedAt = now;
        break;
      }
    }
  }
  if (!x.tcpConnected && now - x.start > x.request->connectTimeout) {
    x.callbackError = Error("connecting timed out after " + secondsText(x.request->connectTimeout));
    // A nonzero result makes curl abort the transfer; exchange() then returns callbackError.
    return 1;
  }
  if (x.tls && x.tcpConnected && now - x.tcpConnectedAt > x.request->tlsTimeout) {
    x.callbackError = Error("TLS handshake timed out after " + secondsText(x.request->tlsTimeout));
    return 1;
  }
  return 0;
}

class CurlTransport : public HttpTransport {
 public:
  CurlTransport() {
    // A function-local static, so the global set-up runs once per process however many transports
    // are made.
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)globalInit;
    curl_ = curl_easy_init();
    // A constructor has no error to return; the null handle is reported by exchange().
    if (curl_ == nullptr) return;
    TrustOverrides trust = trustOverrides();
    caFile_ = trust.caFile;
    caDir_ = trust.caDir;
    // Settings that hold for every exchange on this handle, whose
    // connection cache is the pool.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // HTTP/2 is tried over TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_SSL_OPTIONS, tlsOptions());
    curl_easy_setopt(curl_, CURLOPT_PROXY_SSL_OPTIONS, tlsOptions());
    if (!caFile_.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
      curl_easy_setopt(curl_, CURLOPT_PROXY_CAINFO, caFile_.c_str());
    }
    if (!caDir_.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CAPATH, caDir_.c_str());
      curl_easy_setopt(curl_, CURLOPT_PROXY_CAPATH, caDir_.c_str());
    }
    // Otherwise the proxy's answer to CONNECT would pass through onHeaderLine, and its 200 would
    // be taken for the final head.
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXCONNECTS, 100L);
    // In seconds: a connection that has been idle longer is not reused but replaced by a new one.
    curl_easy_setopt(curl_, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 256L * 1024);
    // curl keeps this pointer, so the buffer is a member and lives until the handle is cleaned up.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, onSocket);
    curl_easy_setopt(curl_, CURLOPT_PREREQFUNCTION, onReady);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
    // curl calls the progress callback only with this set to 0; without it the two phase limits
    // would not be checked.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  }

  ~CurlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }

  Error exchange(const TransportRequest& request, ResponseHead& head,
                 const HeadHandler& onHead) override {
    if (curl_ == nullptr) return Error("cannot start the HTTP transport");
    Clock::time_point now = Clock::now();
    if (now >= request.deadline) return deadlineError(request);
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - now);

    Exchange x;
    x.curl = curl_;
    x.request = &request;
    x.onHead = &onHead;
    x.head = &head;
    x.start = now;
    // A handshake takes place when either the server or the proxy is https. The prefix is compared
    // letter for letter, so the scheme is expected in lower case.
    x.tls =
        request.url.compare(0, 8, "https://") == 0 || request.proxy.compare(0, 8, "https://") == 0;
    head = ResponseHead();

    // curl's "Accept: */*" and, towards a proxy, its legacy
    // "Proxy-Connection: Keep-Alive" are dropped: the request carries only
    // what the caller put in it.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept:"));
    // Appending to a non-empty list returns the same first node, so the result is only tested for
    // null. On failure the list stays intact and its owner frees it.
    if (!headers || curl_slist_append(headers.get(), "Proxy-Connection:") == nullptr) {
      return Error("out of memory");
    }
    for (const auto& [name, value] : request.headers) {
      if (curl_slist_append(headers.get(), (name + ": " + value).c_str()) == nullptr) {
        return Error("out of memory");
      }
    }

    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    // Unlike string options, the list is not copied by curl: `headers` must stay alive until the
    // transfer is over.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
    // Set even when empty: an unset proxy makes curl read the proxy
    // variables itself, and an unset no-proxy list makes it read NO_PROXY.
    curl_easy_setopt(curl_, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "");
    // The sum of both phases, 40 s with the defaults, so that curl does not cut off a phase that
    // is within its own limit in onProgress.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((request.connectTimeout + request.tlsTimeout).count()));
    // curl reads 0 as no limit, so a remainder under one millisecond, rounded down to 0, is raised
    // to 1.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, remaining.count())));
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTDATA, &x);
    curl_easy_setopt(curl_, CURLOPT_PREREQDATA, &x);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &x);
    // curl does not fill the buffer on every failure; old text would otherwise be reported as the
    // cause of this one.
    errorBuffer_[0] = '\0';

    CURLcode rc = curl_easy_perform(curl_);

    // Nothing of this exchange may outlive it in the handle.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, nullptr);

    if (rc == CURLE_OK) {
      if (!x.headDone) return Error("no answer");
      return Error();
    }
    // The handler declined the body. The head is complete, so the stop counts as success.
    if (x.leftUnread && rc == CURLE_WRITE_ERROR) return Error();
    // Comes before curl's text, which would only say that a callback ended the transfer.
    if (x.callbackError) return x.callbackError;
    // curl's clock started a little after the deadline was set.
    if (rc == CURLE_OPERATION_TIMEDOUT &&
        Clock::now() + std::chrono::milliseconds(10) >= request.deadline) {
      // With 600 s allowed, a time-out at 599.995 s counts as the deadline. One at 40 s comes from
      // the connect limit and keeps curl's text.
      return deadlineError(request);
    }
    std::string cause = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc);
    return Error(std::string(trimmed(cause)));
  }

 private:
  static Error deadlineError(const TransportRequest& request) {
    return Error("timed out: the whole request may take at most " +
                 secondsText(request.wholeTimeout));
  }

  CURL* curl_ = nullptr;
  std::string caFile_;
  std::string caDir_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<HttpTransport> makeHttpTransport() {
  return std::make_unique<CurlTransport>();
}
