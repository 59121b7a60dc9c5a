/*
 * Parses, resolves and prints addresses with curl's URL handle, a new one for each call, so no
 * state is kept between calls. Parsing and resolving both encode the raw text, set it on the
 * handle and read the fields back into a Url; for resolving, the base is set first and curl joins
 * the two. The texts for "Referer" and for messages parse a finished Url again and drop or mask
 * parts of it.
 */
#include "http_url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

// curl's URL parser does the RFC 3986 work; this file adds the encoding of
// raw text and the fields the client's policy needs.

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Lets schemes that curl cannot transfer parse too, so a caller that needs http or https must
// check the scheme itself.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// An absent part and a failed read both give an empty string. The text is copied because curl's
// own copy has to be released with curl_free.
std::string getPart(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string text = value;
  curl_free(value);
  return text;
}

// Addresses from documents and "Location" headers may hold spaces or UTF-8
// text in the path; the wire form needs them percent-encoded (as browsers
// do). The authority is left alone: a non-ASCII host is an IDN for curl.
Result<std::string> encodeUnsafe(std::string_view text) {
  // Index from which bytes are encoded: 0 for a relative reference, the end of the authority
  // otherwise, and npos (nothing) when no path, query or fragment follows.
  size_t rest = 0;
  size_t scheme = text.find("://");
  size_t firstDelim = text.find_first_of("/?#");
  if (scheme != std::string_view::npos && scheme < firstDelim) {
    rest = text.find_first_of("/?#", scheme + 3);
  } else if (text.substr(0, 2) == "//") {
    rest = text.find_first_of("/?#", 2);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return Error("invalid control character in address");
    // A "%" is kept, so text that is already encoded is not encoded twice. A space becomes "%20",
    // and the two bytes C3 A9 become "%C3%A9".
    if (i >= rest && (c == ' ' || c >= 0x80)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<Url> describe(CURLU* h) {
  Url url;
  url.text = getPart(h, CURLUPART_URL);
  url.scheme = getPart(h, CURLUPART_SCHEME);
  url.host = getPart(h, CURLUPART_HOST);
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host = url.host.substr(1, url.host.size() - 2);
  }
  for (char& c : url.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : url.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The flag makes curl supply the scheme's port when none is written, such as 443 for https.
  std::string port = getPart(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port.empty() ? 0 : std::stoi(port);
  url.hasPassword = !getPart(h, CURLUPART_PASSWORD).empty();
  if (url.host.empty()) return Error("invalid address: no host");
  return url;
}

// When the handle already holds an address, curl resolves a relative `text` against it; resolveUrl
// relies on this.
Result<Url> parseWith(CURLU* h, std::string_view text) {
  Result<std::string> encoded = encodeUnsafe(text);
  if (!encoded.ok()) return encoded.error();
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, encoded->c_str(), kParseFlags);
  if (rc != CURLUE_OK) return Error(std::string("invalid address: ") + curl_url_strerror(rc));
  return describe(h);
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  UrlHandle h(curl_url());
  if (!h) return Error("out of memory");
  return parseWith(h.get(), text);
}

Result<Url> resolveUrl(const Url& base, std::string_view ref) {
  UrlHandle h(curl_url());
  if (!h) return Error("out of memory");
  if (curl_url_set(h.get(), CURLUPART_URL, base.text.c_str(), kParseFlags) != CURLUE_OK) {
    return Error("invalid address: " + base.text);
  }
  // curl resolves a reference that is only a fragment against the root;
  // RFC 3986 keeps the whole base.
  if (!ref.empty() && ref.front() == '#') {
    Result<std::string> fragment = encodeUnsafe(ref.substr(1));
    if (!fragment.ok()) return fragment.error();
    curl_url_set(h.get(), CURLUPART_FRAGMENT, fragment->c_str(), 0);
    return describe(h.get());
  }
  return parseWith(h.get(), ref);
}

std::string refererText(const Url& url) {
  UrlHandle h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.text.c_str(), kParseFlags) != CURLUE_OK) {
    return url.text;
  }
  // A null value removes the part from the handle.
  curl_url_set(h.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(h.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return getPart(h.get(), CURLUPART_URL);
}

std::string redactedText(const Url& url) {
  if (!url.hasPassword) return url.text;
  UrlHandle h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.text.c_str(), kParseFlags) != CURLUE_OK) {
    return url.text;
  }
  curl_url_set(h.get(), CURLUPART_PASSWORD, "***", 0);
  return getPart(h.get(), CURLUPART_URL);
}
