#include "proxy.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

struct ProxyCase {
  const char* noProxy;
  const char* scheme;
  const char* host;
  int port;
  bool proxied;
};

TEST(ProxyChoice, NoProxyRulesAndTheLocalHost) {
  const ProxyCase cases[] = {
      // The local host never goes through the proxy.
      {"", "https", "localhost", 443, false},
      {"", "https", "LocalHost", 443, false},
      {"", "https", "127.0.0.1", 443, false},
      {"", "https", "127.200.3.4", 443, false},
      {"", "https", "::1", 443, false},
      {"", "https", "::ffff:127.0.0.1", 443, false},
      {"", "https", "128.0.0.1", 443, true},
      {"", "https", "localhost.example", 443, true},
      {"*", "https", "example.com", 443, false},
      // A name matches itself and its subdomains, not a longer name.
      {"example.com", "https", "example.com", 443, false},
      {"example.com", "https", "cdn.example.com", 443, false},
      {"example.com", "https", "notexample.com", 443, true},
      {"example.com", "https", "example.com.evil", 443, true},
      // A leading dot or "*." matches subdomains only.
      {".example.com", "https", "example.com", 443, true},
      {".example.com", "https", "a.b.example.com", 443, false},
      {"*.example.com", "https", "example.com", 443, true},
      {"*.example.com", "https", "a.example.com", 443, false},
      // Ports, explicit or the request's default.
      {"example.com:8443", "https", "example.com", 8443, false},
      {"example.com:8443", "https", "example.com", 443, true},
      {"10.1.2.3:80", "http", "10.1.2.3", 80, false},
      {"10.1.2.3:80", "http", "10.1.2.3", 8080, true},
      {"[2001:db8::1]:443", "https", "2001:db8::1", 443, false},
      {"[2001:db8::1]:443", "https", "2001:db8::1", 80, true},
      // IP addresses and CIDR ranges match addresses only.
      {"10.1.2.3", "https", "10.1.2.3", 443, false},
      {"10.1.2.3", "https", "10.1.2.4", 443, true},
      {"10.0.0.0/8", "https", "10.250.0.1", 443, false},
      {"10.0.0.0/8", "https", "11.0.0.1", 443, true},
      {"10.0.0.0/8", "https", "ten.example", 443, true},
      {"192.168.4.0/22", "https", "192.168.7.255", 443, false},
      {"192.168.4.0/22", "https", "192.168.8.0", 443, true},
      {"2001:db8::/32", "https", "2001:db8:ffff::1", 443, false},
      {"2001:db8::/32", "https", "2001:db9::1", 443, true},
      {"2001:db8::1", "https", "2001:0db8:0:0::1", 443, false},
      // Lists: blanks and letter case do not matter, empty entries are skipped.
      {" foo.test ,, Example.COM ", "https", "api.example.com", 443, false},
      {"foo.test,bar.test", "https", "example.com", 443, true},
      // Nonsense entries match nothing.
      {"10.0.0.0/33,:80,[::1", "https", "10.0.0.1", 443, true},
  };
  for (const ProxyCase& c : cases) {
    ProxyEnv env;
    env.httpProxy = "http://proxy.test:3128";
    env.httpsProxy = "http://proxy.test:3128";
    env.noProxy = c.noProxy;
    Result<std::string> got = proxyFor(env, c.scheme, c.host, c.port);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(!got->empty(), c.proxied)
        << "NO_PROXY=\"" << c.noProxy << "\" " << c.scheme << "://" << c.host << ":" << c.port;
  }
}

TEST(ProxyChoice, EachSchemeItsOwnVariable) {
  ProxyEnv env;
  env.httpProxy = "http://plain.test:1";
  env.httpsProxy = "https://secure.test:2";
  EXPECT_EQ(*proxyFor(env, "http", "example.com", 80), "http://plain.test:1");
  EXPECT_EQ(*proxyFor(env, "https", "example.com", 443), "https://secure.test:2");
  env.httpsProxy.clear();
  EXPECT_EQ(*proxyFor(env, "https", "example.com", 443), "");
}

TEST(ProxyChoice, ProxyValues) {
  struct {
    const char* value;
    const char* proxy;  // nullptr: refused
  } cases[] = {
      {"proxy.test:3128", "http://proxy.test:3128"},
      {"http://user:secret@proxy.test:3128", "http://user:secret@proxy.test:3128"},
      {"https://proxy.test", "https://proxy.test"},
      {"socks5://proxy.test:1080", "socks5://proxy.test:1080"},
      {"socks5h://proxy.test:1080", "socks5h://proxy.test:1080"},
      {"ftp://proxy.test", nullptr},
      {"http://", nullptr},
      {"http://proxy test", nullptr},
  };
  for (const auto& c : cases) {
    ProxyEnv env;
    env.httpsProxy = c.value;
    Result<std::string> got = proxyFor(env, "https", "example.com", 443);
    if (c.proxy == nullptr) {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_NE(got.error().message().find(c.value), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().message();
      EXPECT_EQ(*got, c.proxy);
    }
  }
}

TEST(ProxyChoice, ReadsUpperCaseBeforeLowerCase) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reads environment names without regard to letter case: one variable";
#endif
  ScopedEnv a("HTTPS_PROXY", std::nullopt);
  ScopedEnv b("https_proxy", "http://lower.test:1");
  ScopedEnv c("HTTP_PROXY", "http://upper.test:2");
  ScopedEnv d("http_proxy", "http://lower.test:2");
  ScopedEnv e("NO_PROXY", "");
  ScopedEnv f("no_proxy", "example.com");
  ProxyEnv env = ProxyEnv::fromEnvironment();
  EXPECT_EQ(env.httpsProxy, "http://lower.test:1");
  EXPECT_EQ(env.httpProxy, "http://upper.test:2");
  EXPECT_EQ(env.noProxy, "example.com");
}

TEST(IpAddressText, ParsesOnlyWellFormedAddresses) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"256.0.0.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"01.2.3.4", false},
      {"1.2.3.4 ", false},
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"fe80::1:2", true},
      {"::ffff:1.2.3.4", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false},
      {"12345::", false},
      {":1", false},
      {"1:", false},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"g::1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    IpAddress ip;
    EXPECT_EQ(parseIp(c.text, ip), c.valid) << c.text;
  }
  IpAddress a, b;
  ASSERT_TRUE(parseIp("::ffff:10.0.0.1", a));
  ASSERT_TRUE(parseIp("10.0.0.1", b));
  EXPECT_TRUE(a.isV4());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.bytes), 16),
            std::string(reinterpret_cast<char*>(b.bytes), 16));
}

}  // namespace
