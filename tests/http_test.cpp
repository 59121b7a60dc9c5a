#include "http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "testutil.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A script of tests/support run as a peer on loopback: started in its own
// folder, where it writes its port, its logs and reads its routes. Paths in
// `args` are the host's (hostPath).
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--dir");
    argv.push_back(hostPath(dir_.native()));
    process_ = std::make_unique<HostProcess>(argv);
    port_ = awaitPortFile(dir_.native(), *process_);
    if (port_ == 0) throw std::runtime_error("peer did not start");
  }
  int port() const { return port_; }
  void setRoutes(const json& routes) {
    spit(dir_.native() + "/routes.json.tmp", routes.dump());
    std::rename((dir_.native() + "/routes.json.tmp").c_str(),
                (dir_.native() + "/routes.json").c_str());
  }
  std::vector<json> log(const std::string& name) const {
    return jsonLines(slurp(dir_.native() + "/" + name));
  }

  static std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) lines.push_back(json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::unique_ptr<HostProcess> process_;
  int port_ = 0;
};

std::string support(const std::string& name) {
  return hostPath(std::string(TESTS_SOURCE_DIR) + "/support/" + name);
}

// A test CA and server certificates it signed, made once with openssl. The
// paths are the host's.
struct TestPki {
  TempDir dir;
  std::string ca, goodCert, goodKey, wrongCert, wrongKey, caDir;

  TestPki() {
    std::string d = hostPath(dir.native());
    ca = d + "/ca.pem";
    goodCert = d + "/good.pem";
    goodKey = d + "/good.key";
    wrongCert = d + "/wrong.pem";
    wrongKey = d + "/wrong.key";
    caDir = d + "/cadir";
    run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:P-256",
         "-nodes",
         "-days",
         "2",
         "-subj",
         "/CN=ZELKORA-Test-CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign",
         "-keyout",
         d + "/ca.key",
         "-out",
         ca});
    issue("good", "subjectAltName=DNS:localhost,DNS:zelkora.localhost,IP:127.0.0.1");
    issue("wrong", "subjectAltName=DNS:zelkora.test");
#ifndef _WIN32
    // OpenSSL's hashed folder, for SSL_CERT_DIR. Only the Linux build reads
    // it, and under Wine the symbolic link it holds can never be removed.
    spit(dir.native() + "/cadir/ca.pem", slurp(dir.native() + "/ca.pem"));
    run({"openssl", "rehash", caDir});
#endif
  }

  void issue(const std::string& name, const std::string& san) {
    std::string d = hostPath(dir.native());
    spit(dir.native() + "/" + name + ".ext",
         san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-subj", "/CN=" + name, "-keyout", d + "/" + name + ".key", "-out",
         d + "/" + name + ".csr"});
    run({"openssl", "x509", "-req", "-days", "2", "-in", d + "/" + name + ".csr", "-CA", ca,
         "-CAkey", d + "/ca.key", "-CAcreateserial", "-extfile", d + "/" + name + ".ext", "-out",
         d + "/" + name + ".pem"});
  }

  static void run(const std::vector<std::string>& argv) {
    HostResult r = runHost(argv);
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
  }
};

// The Windows build trusts the Windows certificate store, and under Wine 8
// its Schannel checks neither the issuer nor the host name of a server's
// certificate. So verification is shown by the Linux build, and the other
// HTTPS cases run under Wine without the test CA (on Windows itself they
// would need it in the user's root store).
#ifdef _WIN32
constexpr bool kVerifiesHere = false;
#else
constexpr bool kVerifiesHere = true;
#endif

const TestPki& pki() {
  static TestPki p;
  return p;
}

std::string gzipped(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string base64(const std::string& data) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < data.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? k[v & 63] : '=';
  }
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every test starts from an environment without proxy or trust settings;
// a test sets what it needs before it makes its client.
class Http : public ::testing::Test {
 protected:
  static HttpSettings quick() {
    HttpSettings s;
    s.timeout = 10s;
    return s;
  }

  ScopedEnv env_[8] = {{"HTTP_PROXY", std::nullopt},    {"http_proxy", std::nullopt},
                       {"HTTPS_PROXY", std::nullopt},   {"https_proxy", std::nullopt},
                       {"NO_PROXY", std::nullopt},      {"no_proxy", std::nullopt},
                       {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
  TestServer server_;
};

TEST_F(Http, RedirectChainCarriesOurHeadersAndReferer) {
  server_.setRoutes(json{{"/a", {{"status", 302}, {"location", "/b?x=1"}}},
                         {"/b?x=1", {{"status", 301}, {"location", server_.url("/c")}}},
                         {"/c", {{"body", "final"}}}}
                        .dump());
  HttpClient client(quick());
  Result<std::string> body = getBytes(client, server_.url("/a"));
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "final");

  std::vector<json> log = Peer::jsonLines(server_.requestLog());
  ASSERT_EQ(log.size(), 3u);
  const char* referers[] = {nullptr, "/a", "/b?x=1"};
  for (size_t i = 0; i < 3; i++) {
    const json& h = log[i]["headers"];
    EXPECT_EQ(h.value("User-Agent", ""), "ZELKORA-Launcher") << i;
    EXPECT_EQ(h.value("Accept-Encoding", ""), "gzip") << i;
    // Only what the protocol needs besides ours: no Accept, no cookies.
    for (const auto& [name, value] : h.items()) {
      EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept-Encoding" ||
                  name == "Referer")
          << "request " << i << " carries " << name << ": " << value;
    }
    if (referers[i] == nullptr) {
      EXPECT_FALSE(h.contains("Referer"));
    } else {
      EXPECT_EQ(h.value("Referer", ""), server_.url(referers[i]));
    }
  }
}

TEST_F(Http, TenRedirectsAreFollowedAndAnEleventhFails) {
  // The chain uses every redirect status in turn.
  const int statuses[] = {301, 302, 303, 307, 308};
  for (int redirects : {10, 11}) {
    json routes;
    for (int i = 0; i < redirects; i++) {
      routes["/r" + std::to_string(i)] = {{"status", statuses[i % 5]},
                                          {"location", "/r" + std::to_string(i + 1)}};
    }
    routes["/r" + std::to_string(redirects)] = {{"body", "end"}};
    TestServer server;
    server.setRoutes(routes.dump());
    HttpClient client(quick());
    Result<std::string> body = getBytes(client, server.url("/r0"));
    if (redirects == 10) {
      ASSERT_TRUE(body.ok()) << body.error().message();
      EXPECT_EQ(*body, "end");
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().message(),
                "Get \"" + server.url("/r10") + "\": stopped after 10 redirects");
      EXPECT_EQ(Peer::jsonLines(server.requestLog()).size(), 11u);
    }
  }
}

TEST_F(Http, FinalStatusOtherThan200IsAnErrorWithTheAddressAsPassed) {
  server_.setRoutes(json{{"/204", {{"status", 204}}},
                         {"/206", {{"status", 206}, {"body", "part"}}},
                         {"/304", {{"status", 304}}},
                         {"/302", {{"status", 302}, {"body", "no location"}}},
                         {"/moved", {{"status", 307}, {"location", "/404"}}},
                         {"/404", {{"status", 404}, {"body", "not here"}}},
                         // The body would outlast the time-out: it must not be read.
                         {"/500", {{"status", 500}, {"body", "oops"}, {"delay", 5}}}}
                        .dump());
  HttpSettings settings;
  settings.timeout = 2s;
  HttpClient client(settings);
  struct {
    const char* path;
    int status;
  } cases[] = {{"/204", 204}, {"/206", 206},   {"/304", 304},
               {"/302", 302}, {"/moved", 404}, {"/500", 500}};
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Result<std::string> body = getBytes(client, server_.url(c.path));
    ASSERT_FALSE(body.ok()) << c.path;
    EXPECT_EQ(body.error().message(), server_.url(c.path) + " -> HTTP " + std::to_string(c.status));
    EXPECT_LT(secondsSince(start), 1.5) << c.path;
  }
}

TEST_F(Http, OneDeadlineCoversTheChainAndTheBody) {
  server_.setRoutes(json{{"/slow-body", {{"body", "late"}, {"delay", 3}}},
                         {"/h1", {{"status", 302}, {"location", "/h2"}, {"header_delay", 0.4}}},
                         {"/h2", {{"status", 302}, {"location", "/h3"}, {"header_delay", 0.4}}},
                         {"/h3", {{"body", "ok"}, {"header_delay", 0.4}}}}
                        .dump());
  HttpSettings settings;
  settings.timeout = 1s;
  HttpClient client(settings);
  for (const char* path : {"/slow-body", "/h1"}) {
    auto start = std::chrono::steady_clock::now();
    Result<std::string> body = getBytes(client, server_.url(path));
    ASSERT_FALSE(body.ok()) << path;
    EXPECT_TRUE(startsWith(body.error().message(), "Get \"")) << body.error().message();
    EXPECT_TRUE(contains(body.error().message(), "timed out")) << body.error().message();
    EXPECT_LT(secondsSince(start), 2.0) << path;
  }
}

TEST_F(Http, GzipAnswersReachTheCallerInflated) {
  std::string large;
  for (int i = 0; large.size() < 3 * 1024 * 1024; i++) large += std::to_string(i) + " bramble\n";
  std::string members = gzipped("first ") + gzipped("second");
  std::string whole = gzipped("complete text");
  server_.addFile("large.txt", large);
  server_.setRoutes(json{
      {"/small", {{"body", "hello gzip"}, {"gzip", true}}},
      {"/large", {{"body_file", "large.txt"}, {"gzip", true}}},
      {"/members", {{"body_b64", base64(members)}, {"headers", {{"Content-Encoding", "GZIP"}}}}},
      {"/plain", {{"body", "not compressed"}}},
      {"/cut",
       {{"body_b64", base64(whole.substr(0, whole.size() - 6))},
        {"headers", {{"Content-Encoding", "gzip"}}}}},
      {"/garbage",
       {{"body_b64", base64(whole + "junk")}, {"headers", {{"Content-Encoding", "gzip"}}}}},
      {"/corrupt", {{"body", "this is not gzip"}, {"headers", {{"Content-Encoding", "gzip"}}}}}}
                        .dump());
  HttpClient client(quick());
  struct {
    const char* path;
    std::string body;  // empty: fails
  } cases[] = {{"/small", "hello gzip"},
               {"/large", large},
               {"/members", "first second"},
               {"/plain", "not compressed"},
               {"/cut", ""},
               {"/garbage", ""},
               {"/corrupt", ""}};
  for (const auto& c : cases) {
    Result<HttpResponse> response = get(client, server_.url(c.path));
    if (c.body.empty()) {
      ASSERT_FALSE(response.ok()) << c.path;
      EXPECT_TRUE(
          startsWith(response.error().message(), "Get \"" + server_.url(c.path) + "\": gzip"))
          << response.error().message();
      continue;
    }
    ASSERT_TRUE(response.ok()) << c.path << ": " << response.error().message();
    EXPECT_TRUE(response->body == c.body) << c.path << ": " << response->body.size() << " bytes";
    EXPECT_EQ(findHeader(response->headers, "Content-Encoding"), nullptr) << c.path;
  }
}

// A cap keeps an answer that never ends, or a small gzip that inflates to
// much more, from filling the memory: the body stops one byte past it.
TEST_F(Http, CappedBodiesStopOnePastTheCap) {
  constexpr size_t kCap = 16384;
  server_.setRoutes(json{{"/exact", {{"body", std::string(kCap, 'a')}}},
                         {"/over", {{"body", std::string(kCap + 1, 'b')}}},
                         {"/endless", {{"body", "statement\n"}, {"endless", true}}},
                         {"/inflates", {{"body", std::string(kCap * 64, 'c')}, {"gzip", true}}}}
                        .dump());
  HttpClient client(quick());
  struct {
    const char* path;
    size_t size;  // of the body that send() gives
  } cases[] = {
      {"/exact", kCap}, {"/over", kCap + 1}, {"/endless", kCap + 1}, {"/inflates", kCap + 1}};
  for (const auto& c : cases) {
    Result<HttpResponse> response = client.send(server_.url(c.path), {}, kCap);
    ASSERT_TRUE(response.ok()) << c.path << ": " << response.error().message();
    EXPECT_EQ(response->body.size(), c.size) << c.path;
    Result<HttpResponse> capped = getCapped(client, server_.url(c.path), kCap);
    EXPECT_EQ(capped.ok(), c.size == kCap) << c.path;
  }
}

#ifndef _WIN32
// Linux's count of the process's resident pages: the peak since the last
// reset (VmHWM, restarted through clear_refs) or the current one (VmRSS).
size_t residentKiB(const char* field) {
  std::string status = slurp("/proc/self/status");
  size_t at = status.find(std::string(field) + ":");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + std::strlen(field) + 1));
}

bool resetResidentPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}
#endif

// A body with its length announced is reserved whole but made resident only
// as far as its bytes have come, plus a bounded look-ahead; so a server that
// announces far more than it sends costs little.
TEST_F(Http, AnnouncedLengthCostsMemoryOnlyAsFarAsTheBytesCome) {
#ifdef _WIN32
  GTEST_SKIP() << "the resident set is read from Linux's /proc";
#else
  constexpr size_t kMiB = 1024 * 1024;
  constexpr size_t kLookAhead = 2 * kMiB;
  // curl's buffers, the answer's head, the allocator's own pages.
  constexpr size_t kSlack = 1 * kMiB;
  // The peak that `during` adds to the resident set.
  auto peakAdded = [](const auto& during) {
    EXPECT_TRUE(resetResidentPeak());
    size_t before = residentKiB("VmRSS") * 1024;
    during();
    return residentKiB("VmHWM") * 1024 - before;
  };
  std::mt19937 random(44);
  std::string bytes(8 * kMiB, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  server_.addFile("whole.bin", bytes);
  server_.addFile("part.bin", bytes.substr(0, 1 * kMiB));
  server_.setRoutes(
      json{{"/honest", {{"body_file", "whole.bin"}}},
           {"/liar", {{"body_file", "part.bin"}, {"length", 1u << 30}, {"truncate", kMiB}}}}
          .dump());
  HttpClient client(quick());
  ASSERT_TRUE(getBytes(client, server_.url("/honest")).ok());  // the connection made
  struct {
    const char* path;
    size_t announced;
    size_t sent;
    bool ok;
  } cases[] = {{"/honest", 8 * kMiB, 8 * kMiB, true}, {"/liar", size_t{1} << 30, 1 * kMiB, false}};
  for (const auto& c : cases) {
    // What the reservation costs unwritten: nothing in a plain build, the
    // shadow that AddressSanitizer writes when it is freed in a checked one.
    size_t reserved = peakAdded([&] {
      std::string s;
      s.reserve(c.announced);
      s.push_back('x');
      EXPECT_EQ(s.size(), 1u);
    });
    Result<std::string> body = Error("not fetched");
    size_t added = peakAdded([&] { body = getBytes(client, server_.url(c.path)); });
    ASSERT_EQ(body.ok(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_TRUE(*body == bytes.substr(0, c.sent)) << c.path;
    }
    // The first bound shows that the measure sees the body at all.
    EXPECT_GE(added, c.sent) << c.path;
    EXPECT_LE(added, c.sent + kLookAhead + kSlack + reserved)
        << c.path << ", reservation " << reserved;
  }
#endif
}

TEST_F(Http, DownloadChecksTheDigestBeforeWriting) {
  const std::string content = "mod jar bytes";
  const std::string digest = *sha1Hex(content);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.setRoutes(json{{"/jar", {{"body", content}}},
                         {"/missing", {{"status", 404}}},
                         {"/dropped", {{"body", content}, {"truncate", 4}}}}
                        .dump());
  HttpClient client(quick());
  TempDir dir;
  struct {
    const char* path;
    std::string expected;
    std::string error;  // empty: written
  } cases[] = {
      {"/jar", upper, ""},
      {"/jar", "", ""},
      {"/jar", digest.substr(0, 39), "SHA1 불일치: " + server_.url("/jar")},
      {"/jar", digest + "0", "SHA1 불일치: " + server_.url("/jar")},
      {"/jar", *sha1Hex("other"), "SHA1 불일치: " + server_.url("/jar")},
      {"/missing", "", server_.url("/missing") + " -> HTTP 404"},
      {"/dropped", "", "Get \"" + server_.url("/dropped") + "\": "},
  };
  for (const auto& c : cases) {
    std::string target = dir.at("target.jar");
    spit(target, "old content");
    Error err = download(client, server_.url(c.path), target, c.expected);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.path << " " << c.expected << ": " << err.message();
      EXPECT_EQ(slurp(target), content);
    } else {
      ASSERT_TRUE(err) << c.path << " " << c.expected;
      EXPECT_TRUE(startsWith(err.message(), c.error)) << err.message();
      EXPECT_EQ(slurp(target), "old content") << c.path << " " << c.expected;
    }
  }
  // Nothing is left beside the target, and no folder is made.
  Result<std::vector<std::string>> names = listDir(dir.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u);
  EXPECT_TRUE(download(client, server_.url("/jar"), dir.at("no-such-folder\\x.jar"), ""));
  EXPECT_FALSE(pathExists(dir.at("no-such-folder")));
}

TEST_F(Http, AddressesFromWhichNoRequestCanBeBuilt) {
  server_.setRoutes(json{{"/bad-location", {{"status", 302}, {"location", "http://a b/"}}}}.dump());
  HttpClient client(quick());
  for (const std::string& url :
       {std::string(""), std::string("zelkora"), std::string("http://"), std::string("http://a b/"),
        std::string("ftp://127.0.0.1/x"), std::string("http://127.0.0.1:99999/"),
        std::string("http://127.0.0.1/\r\nX-Injected: 1")}) {
    Result<std::string> body = getBytes(client, url);
    ASSERT_FALSE(body.ok()) << url;
    EXPECT_TRUE(startsWith(body.error().message(), "Get \"" + url + "\": "))
        << body.error().message();
    EXPECT_GT(body.error().message().size(), url.size() + 9) << body.error().message();
  }
  Result<std::string> body = getBytes(client, server_.url("/bad-location"));
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(startsWith(body.error().message(), "Get \"" + server_.url("/bad-location") +
                                                     "\": failed to parse Location header"))
      << body.error().message();
}

TEST_F(Http, FailedExchangesNameTheAddress) {
  server_.setRoutes(json{{"/dropped", {{"body", "0123456789"}, {"truncate", 3}}}}.dump());
  HttpClient client(quick());
  // Port 9 (discard) has no listener on loopback here.
  for (const std::string& url : {server_.url("/dropped"), std::string("http://127.0.0.1:9/x")}) {
    Result<std::string> body = getBytes(client, url);
    ASSERT_FALSE(body.ok()) << url;
    EXPECT_TRUE(startsWith(body.error().message(), "Get \"" + url + "\": "))
        << body.error().message();
  }
}

TEST_F(Http, SpacesAndHangulInThePathAreEncoded) {
  server_.setRoutes(json{{"/%EB%AA%A8%EB%93%9C%20a.jar", {{"body", "encoded"}}}}.dump());
  HttpClient client(quick());
  Result<std::string> body = getBytes(client, server_.url("/모드 a.jar"));
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "encoded");
}

TEST_F(Http, ConnectionsAreReused) {
  server_.setRoutes(json{{"/one", {{"body", "1"}}}, {"/two", {{"body", "2"}}}}.dump());
  HttpClient client(quick());
  ASSERT_TRUE(getBytes(client, server_.url("/one")).ok());
  ASSERT_TRUE(getBytes(client, server_.url("/two")).ok());
  std::vector<json> log = Peer::jsonLines(server_.requestLog());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["peer"], log[1]["peer"]);
}

TEST_F(Http, ProxyFromTheEnvironment) {
  // A host under .localhost resolves to loopback inside curl, without a
  // name server, yet is not "the local host" for the proxy rule: it stands
  // for a remote host.
  TestServer proxy;
  proxy.setRoutes(json{{"http://zelkora.localhost:1/via", {{"body", "through the proxy"}}}}.dump());
  server_.setRoutes(json{{"/direct", {{"body", "direct"}}}}.dump());
  ScopedEnv http("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  {
    HttpClient client(quick());
    Result<std::string> body = getBytes(client, "http://zelkora.localhost:1/via");
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, "through the proxy");
    std::vector<json> log = Peer::jsonLines(proxy.requestLog());
    ASSERT_EQ(log.size(), 1u);
    for (const auto& [name, value] : log[0]["headers"].items()) {
      EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept-Encoding")
          << "the proxy got " << name << ": " << value;
    }
    EXPECT_EQ(log[0]["headers"].value("User-Agent", ""), "ZELKORA-Launcher");
    // The local host is never proxied.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      std::string url =
          std::string("http://") + host + ":" + std::to_string(server_.port()) + "/direct";
      Result<std::string> direct = getBytes(client, url);
      ASSERT_TRUE(direct.ok()) << url << ": " << direct.error().message();
    }
    EXPECT_EQ(Peer::jsonLines(proxy.requestLog()).size(), 1u);
  }
  ScopedEnv bypass("no_proxy", "example.test, .localhost");
  HttpClient client(quick());
  std::string url = "http://zelkora.localhost:" + std::to_string(server_.port()) + "/direct";
  Result<std::string> body = getBytes(client, url);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "direct");
  EXPECT_EQ(Peer::jsonLines(proxy.requestLog()).size(), 1u);
}

TEST_F(Http, CertificatesAreVerified) {
  if (!kVerifiesHere) GTEST_SKIP() << "Wine's Schannel accepts every server certificate";
  const TestPki& p = pki();
  Peer good({support("test_server.py"), "--tls-cert", p.goodCert, "--tls-key", p.goodKey});
  Peer wrong({support("test_server.py"), "--tls-cert", p.wrongCert, "--tls-key", p.wrongKey});
  good.setRoutes(json{{"/x", {{"body", "secure"}}}});
  wrong.setRoutes(json{{"/x", {{"body", "secure"}}}});
  std::string goodUrl = "https://localhost:" + std::to_string(good.port()) + "/x";
  std::string goodIpUrl = "https://127.0.0.1:" + std::to_string(good.port()) + "/x";
  std::string wrongUrl = "https://127.0.0.1:" + std::to_string(wrong.port()) + "/x";
  {
    // Not among the trusted roots.
    HttpClient client(quick());
    Result<std::string> body = getBytes(client, goodUrl);
    ASSERT_FALSE(body.ok());
    EXPECT_TRUE(startsWith(body.error().message(), "Get \"" + goodUrl + "\": "))
        << body.error().message();
    EXPECT_TRUE(contains(body.error().message(), "certificate")) << body.error().message();
  }
  struct {
    const char* variable;
    std::string value;
  } trusts[] = {{"SSL_CERT_FILE", p.ca}, {"SSL_CERT_DIR", p.caDir}};
  for (const auto& t : trusts) {
    ScopedEnv trust(t.variable, t.value);
    HttpClient client(quick());
    for (const std::string& url : {goodUrl, goodIpUrl}) {
      Result<std::string> body = getBytes(client, url);
      ASSERT_TRUE(body.ok()) << t.variable << " " << url << ": " << body.error().message();
      EXPECT_EQ(*body, "secure");
    }
    // Trusted issuer, other host name.
    Result<std::string> body = getBytes(client, wrongUrl);
    ASSERT_FALSE(body.ok()) << t.variable;
    EXPECT_TRUE(startsWith(body.error().message(), "Get \"" + wrongUrl + "\": "))
        << body.error().message();
  }
  EXPECT_EQ(wrong.log("requests.jsonl").size(), 0u);
}

// A chain that starts on https never drops to http; the other hops are
// followed, each with the Referer of the previous address.
TEST_F(Http, RedirectsFromHttpsToHttpAreRefused) {
  const TestPki& p = pki();
  Peer tls({support("test_server.py"), "--tls-cert", p.goodCert, "--tls-key", p.goodKey});
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls.port());
  // The scheme's letter case does not matter to curl, so it must not here.
  std::string upperCase = server_.url("/end");
  upperCase.replace(0, 4, "HTTP");
  tls.setRoutes(json{{"/start", {{"status", 302}, {"location", secure + "/next"}}},
                     {"/next", {{"status", 301}, {"location", server_.url("/end")}}},
                     {"/upper", {{"status", 302}, {"location", upperCase}}},
                     {"/end", {{"body", "over https"}}}});
  server_.setRoutes(json{{"/to-https", {{"status", 302}, {"location", secure + "/end"}}},
                         {"/to-http", {{"status", 302}, {"location", "/end"}}},
                         {"/end", {{"body", "plain"}}}}
                        .dump());
  ScopedEnv trust("SSL_CERT_FILE", p.ca);
  HttpClient client(quick());

  Result<std::string> refused = getBytes(client, secure + "/start");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Get \"" + secure +
                "/next\": refused the redirect from https to http: " + server_.url("/end"));
  std::vector<json> tlsLog = tls.log("requests.jsonl");
  ASSERT_EQ(tlsLog.size(), 2u);
  EXPECT_EQ(tlsLog[1]["headers"].value("Referer", ""), secure + "/start");
  Result<std::string> upper = getBytes(client, secure + "/upper");
  ASSERT_FALSE(upper.ok());
  EXPECT_TRUE(contains(upper.error().message(), "refused the redirect from https to http: "))
      << upper.error().message();
  EXPECT_EQ(server_.requestedPaths(), std::vector<std::string>{});

  struct {
    const char* hop;
    std::string url;
    std::string body;
  } followed[] = {{"http to https", server_.url("/to-https"), "over https"},
                  {"http to http", server_.url("/to-http"), "plain"}};
  for (const auto& f : followed) {
    Result<std::string> body = getBytes(client, f.url);
    ASSERT_TRUE(body.ok()) << f.hop << ": " << body.error().message();
    EXPECT_EQ(*body, f.body) << f.hop;
  }
}

TEST_F(Http, HttpsThroughAConnectProxy) {
  const TestPki& p = pki();
  Peer tls({support("test_server.py"), "--tls-cert", p.goodCert, "--tls-key", p.goodKey});
  tls.setRoutes(json{{"/x", {{"body", "tunnelled"}}}});
  Peer proxy({support("net_helper.py"), "connect-proxy", "--upstream",
              "127.0.0.1:" + std::to_string(tls.port())});
  ScopedEnv trust("SSL_CERT_FILE", p.ca);
  ScopedEnv https("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  HttpClient client(quick());
  Result<std::string> body = getBytes(client, "https://zelkora.localhost:8443/x");
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "tunnelled");
  std::vector<json> log = proxy.log("proxy.jsonl");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "CONNECT");
  EXPECT_EQ(log[0]["target"], "zelkora.localhost:8443");
}

TEST_F(Http, StalledTlsHandshakeGivesUpEarly) {
  Peer stall({support("net_helper.py"), "stall"});
  HttpSettings settings;
  settings.timeout = 20s;
  settings.tlsTimeout = 500ms;
  HttpClient client(settings);
  std::string url = "https://127.0.0.1:" + std::to_string(stall.port()) + "/x";
  auto start = std::chrono::steady_clock::now();
  Result<std::string> body = getBytes(client, url);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "Get \"" + url + "\": TLS handshake timed out after 0.5 s");
  EXPECT_LT(secondsSince(start), 5.0);
}

// nghttpd (Debian's nghttp2-server) speaks only HTTP/2 over TLS, so an
// answer from it shows that the client offered h2 in the handshake.
TEST_F(Http, Http2WhenTheServerAgrees) {
  const std::string nghttpd = "/usr/sbin/nghttpd";
  if (runHost({"test", "-x", nghttpd}).status != 0) {
    GTEST_SKIP() << "needs nghttpd (Debian package nghttp2-server)";
  }
  const TestPki& p = pki();
  TempDir docroot;
  spit(docroot.native() + "/file.txt", "over h2");
  ScopedEnv trust("SSL_CERT_FILE", p.ca);
  HttpClient client(quick());
  std::mt19937 random(std::random_device{}());
  // nghttpd takes a fixed port: try a few until one is free.
  for (int attempt = 0; attempt < 5; attempt++) {
    std::string base = "https://127.0.0.1:" + std::to_string(20000 + random() % 20000);
    HostProcess server({nghttpd, "-d", hostPath(docroot.native()), base.substr(base.rfind(':') + 1),
                        p.goodKey, p.goodCert});
    for (int i = 0; i < 50 && server.running(); i++) {
      Result<std::string> body = getBytes(client, base + "/file.txt");
      if (body.ok()) {
        EXPECT_EQ(*body, "over h2");
        Result<std::string> missing = getBytes(client, base + "/none");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message(), base + "/none -> HTTP 404");
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  FAIL() << "nghttpd did not answer";
}

}  // namespace
