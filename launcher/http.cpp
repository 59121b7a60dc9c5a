#include "http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "gzip.h"
#include "http_platform.h"
#include "http_url.h"

namespace {

constexpr int kMaxRedirects = 10;
const char kUserAgent[] = "ZELKORA-Launcher";

// Below this, faulting a buffer in ahead of its writes is not worth the
// system calls.
constexpr size_t kLargeBuffer = 2 * 1024 * 1024;

// Faults a large buffer in a bounded distance ahead of its writes: the
// system fills many pages in one call instead of taking a fault per page,
// and pages that no byte reaches are never made, so a peer that announces
// more than it sends costs at most the distance.
class FillAhead {
 public:
  static constexpr size_t kDistance = 2 * 1024 * 1024;

  FillAhead() = default;
  FillAhead(char* data, size_t capacity, size_t distance)
      : data_(capacity >= kLargeBuffer ? data : nullptr),
        capacity_(capacity),
        distance_(distance) {}

  // Call before the buffer is written up to `end`.
  void reach(size_t end) {
    // Half the distance still ready: not worth a call yet.
    if (data_ == nullptr || end + distance_ / 2 <= ready_) return;
    size_t target = std::min(capacity_, end + distance_);
    if (target <= ready_) return;
    adviseFill(data_ + ready_, target - ready_);
    ready_ = target;
  }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t distance_ = 0;
  size_t ready_ = 0;
};

// Pages from the operating system that give themselves back.
class PageBlock {
 public:
  explicit PageBlock(size_t capacity)
      : data_(allocatePages(capacity)),
        capacity_(capacity),
        ahead_(data_, capacity, FillAhead::kDistance) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~PageBlock() { freePages(data_, capacity_); }
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(other.capacity_),
        size_(other.size_),
        ahead_(other.ahead_) {}
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  PageBlock& operator=(PageBlock&&) = delete;

  // Copies what fits; returns how much did.
  size_t fill(std::string_view data) {
    size_t n = std::min(data.size(), capacity_ - size_);
    ahead_.reach(size_ + n);
    std::memcpy(data_ + size_, data.data(), n);
    size_ += n;
    return n;
  }
  bool full() const { return size_ == capacity_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_;
  size_t capacity_;
  size_t size_ = 0;
  FillAhead ahead_;
};

// A body held once. With a known length the text is reserved at once and
// filled in place. Otherwise the bytes go into blocks that double up to
// kMaxBlock, so that growing never copies what came before; take() then
// joins them into one text and frees each block as soon as it is copied,
// so the peak stays at the body's size plus one block.
class BodyBuffer {
 public:
  static constexpr size_t kFirstBlock = 64 * 1024;
  static constexpr size_t kMaxBlock = 4 * 1024 * 1024;
  // A larger announced length is not trusted for a reservation up front.
  static constexpr uint64_t kMaxReservation = uint64_t{1} << 30;

  void expect(uint64_t length) {
    if (length == 0 || length > kMaxReservation) return;
    try {
      whole_.reserve(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return;  // the blocks take over
    }
    wholeAhead_ = FillAhead(whole_.data(), whole_.capacity(), FillAhead::kDistance);
  }

  void append(std::string_view data) {
    size_ += data.size();
    if (blocks_.empty() && whole_.size() + data.size() <= whole_.capacity()) {
      wholeAhead_.reach(whole_.size() + data.size());
      whole_.append(data);
      return;
    }
    while (!data.empty()) {
      if (blocks_.empty() || blocks_.back().full()) {
        blocks_.emplace_back(std::clamp(size_ - data.size(), kFirstBlock, kMaxBlock));
      }
      data.remove_prefix(blocks_.back().fill(data));
    }
  }

  std::string take() {
    if (blocks_.empty()) return std::move(whole_);
    std::string out;
    out.reserve(size_);
    // Only what the next copy writes, so that the joined text never holds
    // more pages than the blocks it replaces have given back.
    FillAhead ahead(out.data(), out.capacity(), 0);
    ahead.reach(whole_.size());
    out.append(whole_);
    std::string().swap(whole_);
    // Front to back, each block given back as soon as it is copied.
    while (!blocks_.empty()) {
      ahead.reach(out.size() + blocks_.front().view().size());
      out.append(blocks_.front().view());
      blocks_.pop_front();
    }
    return out;
  }

 private:
  std::string whole_;
  FillAhead wholeAhead_;
  std::deque<PageBlock> blocks_;
  size_t size_ = 0;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error getError(const std::string& address, const std::string& cause) {
  return Error("Get \"" + address + "\": " + cause);
}

void removeHeader(HttpHeaders& headers, std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return equalsIgnoringCase(h.first, name); }),
                headers.end());
}

// What the body of one answer becomes: inflated when gzip, then collected,
// up to `limit` bytes and one more, which tells the caller it was longer.
struct BodyReader {
  BodyBuffer buffer;
  bool gzip = false;
  GzipInflater inflater;
  uint64_t limit = UINT64_MAX;
  uint64_t taken = 0;
  bool over = false;  // the transfer was stopped at the limit

  // Stops the transfer once the body has gone past the limit.
  Error collect(std::string_view data) {
    if (data.size() > limit - taken) {
      buffer.append(data.substr(0, static_cast<size_t>(limit - taken + 1)));
      over = true;
      return Error("longer than " + std::to_string(limit) + " bytes");
    }
    taken += data.size();
    buffer.append(data);
    return Error();
  }

  BodyWriter start(const ResponseHead& head) {
    const std::string* encoding = findHeader(head.headers, "Content-Encoding");
    gzip = encoding != nullptr && equalsIgnoringCase(*encoding, "gzip");
    if (!gzip) {
      // A length that does not parse only loses the reservation.
      if (const std::string* length = findHeader(head.headers, "Content-Length")) {
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (ec == std::errc() && end == length->data() + length->size()) {
          buffer.expect(limit < n ? limit + 1 : n);
        }
      }
    }
    return [this](std::string_view data) -> Error {
      if (!gzip) return collect(data);
      return inflater.feed(data, [this](std::string_view out) { return collect(out); });
    };
  }
};

}  // namespace

HttpClient::HttpClient(HttpSettings settings)
    : settings_(settings),
      proxyEnv_(ProxyEnv::fromEnvironment()),
      transport_(makeHttpTransport()) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const std::string& url, const HttpHeaders& headers,
                                      uint64_t maxBody) {
  auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
  Result<Url> parsed = parseUrl(url);
  if (!parsed.ok()) return getError(url, parsed.error().message());
  Url current = std::move(*parsed);
  // The first address shows as it was passed, later ones as resolved.
  std::string shown = current.hasPassword ? redactedText(current) : url;
  std::string referer;

  for (int redirects = 0;; redirects++) {
    if (current.scheme != "http" && current.scheme != "https") {
      return getError(shown, "unsupported protocol scheme \"" + current.scheme + "\"");
    }
    Result<std::string> proxy = proxyFor(proxyEnv_, current.scheme, current.host, current.port);
    if (!proxy.ok()) return getError(shown, proxy.error().message());

    TransportRequest request;
    request.url = current.text;
    request.headers = headers;
    request.headers.emplace_back("User-Agent", kUserAgent);
    request.headers.emplace_back("Accept-Encoding", "gzip");
    if (!referer.empty()) request.headers.emplace_back("Referer", referer);
    request.proxy = std::move(*proxy);
    request.connectTimeout = settings_.connectTimeout;
    request.tlsTimeout = settings_.tlsTimeout;
    request.deadline = deadline;
    request.wholeTimeout = settings_.timeout;

    ResponseHead head;
    std::unique_ptr<BodyReader> reader;
    Error err = transport_->exchange(request, head, [&](const ResponseHead& h) -> BodyWriter {
      if (h.status != 200) return {};
      reader = std::make_unique<BodyReader>();
      reader->limit = maxBody;
      return reader->start(h);
    });
    const bool cut = reader && reader->over;
    if (err && !cut) return getError(shown, err.message());
    if (settings_.onAnswer) settings_.onAnswer(current.text, head);

    const std::string* location = findHeader(head.headers, "Location");
    if (isRedirect(head.status) && location != nullptr && !location->empty()) {
      if (redirects == kMaxRedirects) {
        return getError(shown, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
      }
      Result<Url> next = resolveUrl(current, *location);
      if (!next.ok()) {
        return getError(shown, "failed to parse Location header \"" + *location +
                                   "\": " + next.error().message());
      }
      // Anyone on the path of a plain leg could hand over other bytes.
      if (current.scheme == "https" && next->scheme == "http") {
        return getError(shown, "refused the redirect from https to http: " + redactedText(*next));
      }
      referer = refererText(current);
      current = std::move(*next);
      shown = redactedText(current);
      continue;
    }

    HttpResponse response;
    response.status = head.status;
    response.url = current.text;
    if (reader) {
      if (reader->gzip) {
        if (Error e = cut ? Error() : reader->inflater.finish())
          return getError(shown, e.message());
        removeHeader(head.headers, "Content-Encoding");
        removeHeader(head.headers, "Content-Length");
      }
      try {
        response.body = reader->buffer.take();
      } catch (const std::bad_alloc&) {
        return getError(shown, "out of memory");
      }
    }
    response.headers = std::move(head.headers);
    return response;
  }
}

HttpClient& httpClient() {
  static HttpClient client;
  return client;
}

Result<HttpResponse> get(HttpClient& client, const std::string& url) {
  Result<HttpResponse> response = client.send(url, {});
  if (!response.ok()) return response;
  if (response->status != 200) {
    return Error(url + " -> HTTP " + std::to_string(response->status));
  }
  return response;
}

Result<HttpResponse> getCapped(HttpClient& client, const std::string& url, uint64_t maxBody) {
  Result<HttpResponse> response = client.send(url, {}, maxBody);
  if (!response.ok()) return response;
  if (response->status != 200) {
    return Error(url + " -> HTTP " + std::to_string(response->status));
  }
  if (response->body.size() > maxBody) {
    return Error(url + ": the answer is longer than " + std::to_string(maxBody) + " bytes");
  }
  return response;
}

Result<HttpResponse> get(const std::string& url) {
  return get(httpClient(), url);
}

Result<std::string> getBytes(HttpClient& client, const std::string& url) {
  Result<HttpResponse> response = get(client, url);
  if (!response.ok()) return response.error();
  return std::move(response->body);
}

Result<std::string> getBytes(const std::string& url) {
  return getBytes(httpClient(), url);
}

Error download(HttpClient& client, const std::string& url, const std::string& path,
               const std::string& expectedSha1) {
  Result<std::string> body = getBytes(client, url);
  if (!body.ok()) return body.error();
  if (!expectedSha1.empty()) {
    Result<std::string> actual = sha1Hex(*body);
    if (!actual.ok()) return actual.error();
    if (!equalsIgnoringCase(*actual, expectedSha1)) return Error("SHA1 불일치: " + url);
  }
  return writeFile(path, *body, kDataFileMode);
}

Error download(const std::string& url, const std::string& path, const std::string& expectedSha1) {
  return download(httpClient(), url, path, expectedSha1);
}
