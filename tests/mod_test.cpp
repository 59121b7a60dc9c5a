#include "mod.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "fs.h"
#include "paths.h"
#include "testutil.h"

namespace {

using nlohmann::json;

const std::string kUpToDate = "    모드가 최신입니다.\n";
const std::string kNoMod =
    "    (주의) 모드 주소가 없고 brambleholt-ui.jar 도 없어 모드 없이 진행합니다.\n";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Replaces each "{name}" of `text` by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

struct ModRun {
  Error error;
  std::string printed;
};

class ModTest : public testing::Test {
 protected:
  ModTest() { server_.setRoutes(routes_.dump()); }

  void serveManifest(const json& route) {
    routes_["/manifest.json"] = route;
    server_.setRoutes(routes_.dump());
  }

  ModRun install(const Config& config) {
    testing::internal::CaptureStdout();
    ModRun run;
    run.error = installMod(config, mods_.path());
    run.printed = testing::internal::GetCapturedStdout();
    return run;
  }

  std::string target() const { return mods_.at("brambleholt-ui.jar"); }

  // Placeholders in case data: addresses and digests known only at run time.
  std::map<std::string, std::string> values() const {
    return {{"manifest", server_.url("/manifest.json")},
            {"mod", server_.url("/mod.jar")},
            {"m", server_.url("/m.jar")},
            {"disk", *sha1Hex("on disk")},
            {"DISK", upper(*sha1Hex("on disk"))},
            {"modjar", *sha1Hex("mod jar")}};
  }

  json routes_ = {{"/mod.jar", {{"body", "mod jar"}}}, {"/m.jar", {{"body", "manifest jar"}}}};
  TestServer server_;
  TempDir mods_;
};

struct SourceCase {
  const char* label;
  const char* manifest;  // the manifest's answer as a route; nullptr: no manifest address
  bool modUrl;           // ModUrl names "/mod.jar"
  const char* error;     // a trailing '*': the message begins so
  const char* printed;
  const char* after;  // the jar afterwards; its old content was "on disk"
  std::vector<std::string> fetched;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << c.label;
}

class ModSource : public ModTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(ModSource, TakesTheFirstSourceOffered) {
  const SourceCase& c = GetParam();
  Config config;
  if (c.manifest != nullptr) {
    serveManifest(json::parse(fill(c.manifest, values())));
    config.ManifestUrl = server_.url("/manifest.json");
  }
  if (c.modUrl) config.ModUrl = server_.url("/mod.jar");
  spit(target(), "on disk");

  ModRun run = install(config);
  const std::string error = fill(c.error, values());
  if (error.ends_with('*')) {
    EXPECT_TRUE(run.error.message().starts_with(error.substr(0, error.size() - 1)))
        << run.error.message();
  } else {
    EXPECT_EQ(run.error.message(), error);
  }
  EXPECT_EQ(run.printed, c.printed);
  EXPECT_EQ(slurp(target()), c.after);
  EXPECT_EQ(server_.requestedPaths(), c.fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModSource,
    testing::Values(
        SourceCase{"ManifestSaysCurrent",
                   R"({"body": "{\"url\": \"{m}\", \"sha1\": \"{disk}\"}"})",
                   true,
                   "",
                   kUpToDate.c_str(),
                   "on disk",
                   {"/manifest.json"}},
        SourceCase{"ManifestSaysCurrentInUpperCase",
                   R"({"body": "{\"URL\": \"{m}\", \"Sha1\": \"{DISK}\"}"})",
                   false,
                   "",
                   kUpToDate.c_str(),
                   "on disk",
                   {"/manifest.json"}},
        SourceCase{"DigestOnlyUsesModUrl",
                   R"({"body": "{\"sha1\": \"{modjar}\"}"})",
                   true,
                   "",
                   "",
                   "mod jar",
                   {"/manifest.json", "/mod.jar"}},
        SourceCase{"DigestOnlyRefusesAnotherJar",
                   R"({"body": "{\"sha1\": \"{disk}0\"}"})",
                   true,
                   "SHA1 불일치: {mod}",
                   "",
                   "on disk",
                   {"/manifest.json", "/mod.jar"}},
        SourceCase{"AddressOnlyTakenUnchecked",
                   R"({"body": "{\"url\": \"{m}\", \"sha1\": null}"})",
                   true,
                   "",
                   "",
                   "manifest jar",
                   {"/manifest.json", "/m.jar"}},
        SourceCase{"ManifestFailsWithoutFallback",
                   R"({"status": 500})",
                   true,
                   "{manifest} -> HTTP 500",
                   "",
                   "on disk",
                   {"/manifest.json"}},
        SourceCase{"ManifestNotJson",
                   R"({"body": "<html>"})",
                   true,
                   "json: *",
                   "",
                   "on disk",
                   {"/manifest.json"}},
        SourceCase{"ManifestDigestNotText",
                   R"({"body": "{\"sha1\": 40}"})",
                   true,
                   "json: cannot unmarshal number into Manifest.sha1 of type string",
                   "",
                   "on disk",
                   {"/manifest.json"}},
        SourceCase{"NoManifestModUrlUnchecked", nullptr, true, "", "", "mod jar", {"/mod.jar"}}),
    byLabel);

// The copy beside the program is the unit test binary's neighbour: every case
// that depends on it runs here, one after another, and removes it at the end.
TEST_F(ModTest, WithoutAddressesACopyBesideTheProgramIsUsed) {
  Result<std::string> self = ownExecutablePath();
  ASSERT_TRUE(self.ok());
  const std::string beside = joinPath({parentDir(*self), "brambleholt-ui.jar"});
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } remover{beside};
  for (char& c : remover.path) {
    if (c == '\\') c = '/';
  }
  ASSERT_FALSE(pathExists(beside)) << "a stray " << beside;

  {
    SCOPED_TRACE("copy beside, jar in place: the copy replaces it");
    spit(beside, "beside copy");
    spit(target(), "on disk");
    ModRun run = install(Config{});
    EXPECT_EQ(run.error.message(), "");
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(slurp(target()), "beside copy");
  }
  {
    SCOPED_TRACE("a manifest digest does not apply to the copy");
    serveManifest({{"body", json{{"sha1", *sha1Hex("something else")}}.dump()}});
    Config config;
    config.ManifestUrl = server_.url("/manifest.json");
    spit(target(), "on disk");
    ModRun run = install(config);
    EXPECT_EQ(run.error.message(), "");
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(slurp(target()), "beside copy");
  }
  std::filesystem::remove(remover.path);
  {
    SCOPED_TRACE("no copy, jar in place: silently kept");
    spit(target(), "on disk");
    ModRun run = install(Config{});
    EXPECT_EQ(run.error.message(), "");
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(slurp(target()), "on disk");
  }
  {
    SCOPED_TRACE("no copy, no jar: the warning");
    std::filesystem::remove(mods_.native() + "/brambleholt-ui.jar");
    ModRun run = install(Config{});
    EXPECT_EQ(run.error.message(), "");
    EXPECT_EQ(run.printed, kNoMod);
    EXPECT_FALSE(pathExists(target()));
  }
}

}  // namespace
