#include "fabric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "testutil.h"

namespace {

using nlohmann::json;

// The exact query string is part of the route: any other spelling gets 404.
const std::string kListPath =
    "/v2/project/fabric-api/version?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D";

std::vector<std::string> namesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.native())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A file entry of the listing, downloadable at "/f/<id>" with the body "jar <id>".
json file(const std::string& id, bool primary, const char* name = nullptr) {
  return {{"url", "/f/" + id},
          {"filename", name == nullptr ? "fabric-api-" + id + ".jar" : name},
          {"primary", primary},
          {"size", 3}};
}

json version(const std::string& number, json files) {
  return {{"version_number", number},
          {"files", std::move(files)},
          {"game_versions", json::array({"1.21.11"})}};
}

class FabricTest : public testing::Test {
 protected:
  // Serves `versions`, with every file address made absolute and its body
  // available; `bodies` overrides a body by id.
  void serve(json versions, const std::map<std::string, std::string>& bodies = {}) {
    json routes = json::object();
    for (json& v : versions) {
      if (!v.contains("files")) continue;
      for (json& f : v["files"]) {
        std::string path = f["url"];
        std::string id = path.substr(3);
        auto body = bodies.find(id);
        routes[path] = {{"body", body == bodies.end() ? "jar " + id : body->second}};
        f["url"] = server_.url(path);
      }
    }
    routes[kListPath] = {{"body", versions.dump()}};
    server_.setRoutes(routes.dump());
  }

  Error install() { return installFabricAPI(mods_.path(), server_.url("")); }

  TestServer server_;
  TempDir mods_;
};

struct ChoiceCase {
  const char* label;
  json versions;
  const char* target;  // the jar written
  const char* body;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.label;
}

class FabricChoice : public FabricTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(FabricChoice, PicksThePinnedVersionAndItsPrimaryFile) {
  serve(GetParam().versions);
  ASSERT_EQ(install().message(), "");
  EXPECT_EQ(namesIn(mods_), std::vector<std::string>{GetParam().target});
  EXPECT_EQ(slurp(mods_.at(GetParam().target)), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FabricChoice,
    testing::Values(
        ChoiceCase{"PinnedAfterANewerOne",
                   json::array({version("0.142.0+1.21.11", json::array({file("new", true)})),
                                version("0.141.6+1.21.11", json::array({file("pin", true)}))}),
                   "fabric-api-pin.jar", "jar pin"},
        ChoiceCase{"FirstWhenThePinIsMissing",
                   json::array({version("0.141.6", json::array({file("first", true)})),
                                version("0.141.6+1.21.1", json::array({file("second", true)}))}),
                   "fabric-api-first.jar", "jar first"},
        ChoiceCase{
            "LastPrimaryFile",
            json::array({version("0.141.6+1.21.11", json::array({file("a", false), file("b", true),
                                                                 file("c", true)}))}),
            "fabric-api-c.jar", "jar c"},
        ChoiceCase{"FirstFileWhenNoneIsPrimary",
                   json::array({version("0.141.6+1.21.11",
                                        json::array({file("a", false), file("b", false)}))}),
                   "fabric-api-a.jar", "jar a"},
        ChoiceCase{"FoldersOfTheNameDropped",
                   json::array({version("0.141.6+1.21.11",
                                        json::array({file("x", true, "a/b/fabric-api-x.jar")}))}),
                   "fabric-api-x.jar", "jar x"},
        ChoiceCase{
            "BackslashFoldersDropped",
            json::array({version("0.141.6+1.21.11",
                                 json::array({file("y", true, "..\\..\\fabric-api-y.jar")}))}),
            "fabric-api-y.jar", "jar y"}),
    byLabel);

struct FailureCase {
  const char* label;
  json route;         // the listing's answer
  const char* error;  // "{list}" stands for the listing's address
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.label;
}

class FabricFailure : public FabricTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FabricFailure, RemovesNothing) {
  spit(mods_.at("fabric-api-old.jar"), "old");
  server_.setRoutes(json{{kListPath, GetParam().route}}.dump());
  std::string expected = GetParam().error;
  if (size_t at = expected.find("{list}"); at != std::string::npos) {
    expected.replace(at, 6, server_.url(kListPath));
  }
  EXPECT_EQ(install().message(), expected);
  EXPECT_EQ(namesIn(mods_), std::vector<std::string>{"fabric-api-old.jar"});
  EXPECT_EQ(server_.requestedPaths(), std::vector<std::string>{kListPath});
}

json listing(const json& files) {
  return {{"body", json::array({version("0.141.6+1.21.11", files)}).dump()}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FabricFailure,
    testing::Values(
        FailureCase{"ServerError", {{"status", 500}}, "{list} -> HTTP 500"},
        FailureCase{"EmptyList", {{"body", "[]"}}, "버전을 찾지 못했습니다"},
        FailureCase{"NullList", {{"body", "null"}}, "버전을 찾지 못했습니다"},
        FailureCase{"NoFiles", listing(json::array()), "파일이 없습니다"},
        FailureCase{"NotAList",
                    {{"body", R"({"error":"not_found"})"}},
                    "json: cannot unmarshal object into ModVersions of type list"},
        FailureCase{
            "HashNotText",
            {{"body", R"([{"files":[{"hashes":{"sha1":1}}]}])"}},
            "json: cannot unmarshal number into ModVersionFile.hashes[sha1] of type string"},
        FailureCase{"NameEmpty", listing(json::array({file("e", true, "")})),
                    "파일 이름이 올바르지 않습니다: \"\""},
        FailureCase{"NameEndsInSlash", listing(json::array({file("e", true, "mods/")})),
                    "파일 이름이 올바르지 않습니다: \"mods/\""},
        FailureCase{"NameIsDot", listing(json::array({file("e", true, ".")})),
                    "파일 이름이 올바르지 않습니다: \".\""},
        FailureCase{"NameClimbs", listing(json::array({file("e", true, "a\\..")})),
                    "파일 이름이 올바르지 않습니다: \"a\\..\""}),
    byLabel);

struct RefreshCase {
  const char* label;
  json hashes;                      // "{jar}" and "{JAR}" stand for the SHA-1 of "jar x"
  std::optional<std::string> disk;  // the target before the run
  std::string served;
  const char* error;  // "{file}" stands for the file's address
  bool downloaded;
  std::optional<std::string> after;
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
  *os << c.label;
}

class FabricRefresh : public FabricTest, public testing::WithParamInterface<RefreshCase> {};

TEST_P(FabricRefresh, DownloadsOnlyWhenTheCopyIsNotCurrent) {
  const RefreshCase& c = GetParam();
  const std::string sha1 = *sha1Hex("jar x");
  json hashes = c.hashes;
  for (auto& entry : hashes.items()) {
    if (entry.value() == "{jar}") entry.value() = sha1;
    if (entry.value() == "{JAR}") entry.value() = upper(sha1);
  }
  json f = file("x", true);
  f["hashes"] = hashes;
  serve(json::array({version("0.141.6+1.21.11", json::array({f}))}), {{"x", c.served}});
  if (c.disk) spit(mods_.at("fabric-api-x.jar"), *c.disk);
  spit(mods_.at("fabric-api-old.jar"), "old");
  spit(mods_.at("other.jar"), "other");

  testing::internal::CaptureStdout();
  Error e = install();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::string expected = c.error;
  if (size_t at = expected.find("{file}"); at != std::string::npos) {
    expected.replace(at, 6, server_.url("/f/x"));
  }
  EXPECT_EQ(e.message(), expected);
  const bool fetched = server_.requestedPaths().size() == 2;
  EXPECT_EQ(fetched, c.downloaded);
  // The older jar goes exactly when a download is tried.
  EXPECT_EQ(pathExists(mods_.at("fabric-api-old.jar")), !c.downloaded);
  EXPECT_EQ(slurp(mods_.at("other.jar")), "other");
  if (c.after) {
    EXPECT_EQ(slurp(mods_.at("fabric-api-x.jar")), *c.after);
  } else {
    EXPECT_FALSE(pathExists(mods_.at("fabric-api-x.jar")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FabricRefresh,
    testing::Values(RefreshCase{"Current",
                                {{"sha1", "{jar}"}, {"sha512", "ff"}},
                                "jar x",
                                "unused",
                                "",
                                false,
                                "jar x"},
                    RefreshCase{"UpperCaseListingNeverCurrent",
                                {{"sha1", "{JAR}"}},
                                "jar x",
                                "jar x",
                                "",
                                true,
                                "jar x"},
                    RefreshCase{"NoSha1NeverCurrent",
                                {{"sha512", "ff"}},
                                "jar x",
                                "served anyway",
                                "",
                                true,
                                "served anyway"},
                    RefreshCase{"Stale", {{"sha1", "{jar}"}}, "stale", "jar x", "", true, "jar x"},
                    RefreshCase{
                        "Missing", {{"sha1", "{jar}"}}, std::nullopt, "jar x", "", true, "jar x"},
                    RefreshCase{"MismatchAfterRemoval",
                                {{"sha1", "{jar}"}},
                                "stale",
                                "tampered",
                                "SHA1 불일치: {file}",
                                true,
                                std::nullopt}),
    byLabel);

TEST_F(FabricTest, RemovesOnlyJarsOfTheFabricApiForm) {
  serve(json::array({version("0.141.6+1.21.11", json::array({file("new", true)}))}));
  std::vector<std::string> names = {
      "fabric-api-old.jar", "fabric-api-.jar", "fabric-api-old.jar.disabled",
      "xfabric-api-1.jar",  "fabric-api.jar",  "sodium.jar"};
  std::vector<std::string> kept = {
      "fabric-api-folder.jar", "fabric-api-new.jar", "fabric-api-old.jar.disabled",
      "fabric-api.jar",        "sodium.jar",         "xfabric-api-1.jar"};
#ifndef _WIN32
  // Names in other letter cases; on Windows they are the first name's file.
  names.insert(names.end(), {"Fabric-API-old.jar", "fabric-api-old.JAR"});
  kept.insert(kept.end(), {"Fabric-API-old.jar", "fabric-api-old.JAR"});
  std::sort(kept.begin(), kept.end());
#endif
  for (const std::string& name : names) spit(mods_.at(name), name);
  std::filesystem::create_directory(mods_.native() + "/fabric-api-folder.jar");

  ASSERT_EQ(install().message(), "");
  EXPECT_EQ(namesIn(mods_), kept);
}

}  // namespace
