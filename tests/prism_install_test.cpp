#include "prism_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "fs.h"
#include "http.h"
#include "paths.h"
#include "testutil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using nlohmann::json;

const std::string kReleasePath = "/repos/PrismLauncher/PrismLauncher/releases/latest";
const std::string kNotFound = "Windows 포터블 zip 을 찾지 못했습니다";

bool isEmptyDir(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  std::error_code ec;
  return !std::filesystem::exists(native, ec) || std::filesystem::is_empty(native, ec);
}

// The steps of a launcher install in the order that the driver takes them.
Error installLatest(const std::string& dir, const std::string& apiBase,
                    PrismBuild build = PrismBuild::Msvc,
                    const LauncherEntries* previous = nullptr) {
  Result<Release> release = latestRelease(apiBase);
  if (!release.ok()) return release.error();
  Result<ReleaseAsset> asset = portableAsset(*release, build);
  if (!asset.ok()) return asset.error();
  Result<std::string> archive = getBytes(asset->Url);
  if (!archive.ok()) return archive.error();
  Result<bool> matches = archiveDigestMatches(*asset, *archive);
  if (!matches.ok()) return matches.error();
  if (!*matches) return Error("SHA256 불일치: " + asset->Url);
  return installPrism(dir, *archive, build, previous);
}

class PrismInstallTest : public testing::Test {
 protected:
  std::string dest() const { return top_.at("BrambleHolt"); }

  // Serves `release` as the latest release and `archives` by path.
  void serve(const json& releaseRoute, const std::map<std::string, std::string>& archives = {}) {
    json routes = {{kReleasePath, releaseRoute}};
    int n = 0;
    for (const auto& [path, bytes] : archives) {
      std::string file = "archive" + std::to_string(n++);
      server_.addFile(file, bytes);
      routes[path] = {{"body_file", file}};
    }
    server_.setRoutes(routes.dump());
  }

  Error install() { return installLatest(dest(), server_.url("")); }

  // A release whose one asset is the portable build at "/p.zip".
  std::string portableRelease() const {
    json asset = {{"name", "PrismLauncher-Windows-MSVC-Portable-9.4.zip"},
                  {"browser_download_url", server_.url("/p.zip")}};
    return json{{"assets", json::array({asset})}}.dump();
  }

  TestServer server_;
  TempDir top_;
};

struct AssetCase {
  const char* label;
  // (name, path); an empty path gives an empty address.
  std::vector<std::pair<const char*, std::string>> assets;
  const char* chosen;  // the path whose archive is unpacked; nullptr: none passes
  bool noAssetsKey = false;
};

void PrintTo(const AssetCase& c, std::ostream* os) {
  *os << c.label;
}

class PrismAssetChoice : public PrismInstallTest, public testing::WithParamInterface<AssetCase> {};

TEST_P(PrismAssetChoice, TakesTheFirstPortableWindowsZip) {
  const AssetCase& c = GetParam();
  json release = {{"tag_name", "9.4"}};
  std::map<std::string, std::string> archives;
  if (!c.noAssetsKey) {
    release["assets"] = json::array();
    for (const auto& [name, path] : c.assets) {
      release["assets"].push_back(
          {{"name", name},
           {"url", "https://api.example/asset"},
           {"browser_download_url", path.empty() ? "" : server_.url(path)}});
      if (!path.empty()) {
        archives[path] = makeZip(json::array({{{"name", "chosen.txt"}, {"data", path}}}));
      }
    }
  }
  serve({{"body", release.dump()}}, archives);

  Error e = install();
  if (c.chosen == nullptr) {
    EXPECT_EQ(e.message(), kNotFound);
    EXPECT_EQ(server_.requestedPaths(), std::vector<std::string>{kReleasePath});
    EXPECT_TRUE(isEmptyDir(dest()));
  } else {
    ASSERT_EQ(e.message(), "");
    EXPECT_EQ(slurp(dest() + "\\chosen.txt"), c.chosen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrismAssetChoice,
    testing::Values(AssetCase{"FirstOfTwo",
                              {{"A-Windows-MSVC-Portable-1.zip", "/1.zip"},
                               {"B-Windows-MSVC-Portable-2.zip", "/2.zip"}},
                              "/1.zip"},
                    AssetCase{"ArmBuildsPassedOver",
                              {{"A-Windows-MSVC-Portable-arm64.zip", "/1.zip"},
                               {"A-Windows-MSVC-Portable-ARM64.zip", "/2.zip"},
                               {"A-Windows-MSVC-Portable-Arm64.zip", "/3.zip"}},
                              "/3.zip"},
                    AssetCase{"OtherBuildsPassedOver",
                              {{"PrismLauncher-Windows-MSVC-Setup-9.4.exe", "/1.zip"},
                               {"PrismLauncher-Windows-MinGW-w64-Portable-9.4.zip", "/2.zip"},
                               {"PrismLauncher-Windows-MSVC-Portable-9.4.zip.sig", "/3.zip"},
                               {"PrismLauncher-Windows-MSVC-Portable-9.4.zip", "/4.zip"}},
                              "/4.zip"},
                    AssetCase{"LetterCaseCounts",
                              {{"A-Windows-MSVC-Portable.ZIP", "/1.zip"},
                               {"A-windows-msvc-portable.zip", "/2.zip"}},
                              nullptr},
                    AssetCase{"ChosenWithoutAddress",
                              {{"A-Windows-MSVC-Portable-1.zip", ""},
                               {"B-Windows-MSVC-Portable-2.zip", "/2.zip"}},
                              nullptr},
                    AssetCase{"EmptyList", {}, nullptr},
                    AssetCase{"NoAssetsKey", {}, nullptr, true}),
    byLabel);

struct ReleaseFailureCase {
  const char* label;
  json route;
  const char* error;  // "{release}" stands for the release address
};

void PrintTo(const ReleaseFailureCase& c, std::ostream* os) {
  *os << c.label;
}

class PrismReleaseFailure : public PrismInstallTest,
                            public testing::WithParamInterface<ReleaseFailureCase> {};

TEST_P(PrismReleaseFailure, EndsBeforeAnyDownload) {
  serve(GetParam().route);
  std::string expected = GetParam().error;
  if (size_t at = expected.find("{release}"); at != std::string::npos) {
    expected.replace(at, 9, server_.url(kReleasePath));
  }
  EXPECT_EQ(install().message(), expected);
  EXPECT_EQ(server_.requestedPaths(), std::vector<std::string>{kReleasePath});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrismReleaseFailure,
    testing::Values(
        ReleaseFailureCase{"RateLimited",
                           {{"status", 403}, {"body", R"({"message":"API rate limit exceeded"})"}},
                           "{release} -> HTTP 403"},
        ReleaseFailureCase{"AssetsNotAList",
                           {{"body", R"({"assets":"none"})"}},
                           "json: cannot unmarshal string into Release.assets of type list"},
        ReleaseFailureCase{"NameNotText",
                           {{"body", R"({"assets":[{"name":7}]})"}},
                           "json: cannot unmarshal number into ReleaseAsset.name of type string"},
        ReleaseFailureCase{
            "DigestNotText",
            {{"body", R"({"assets":[{"name":"x","digest":{}}]})"}},
            "json: cannot unmarshal object into ReleaseAsset.digest of type string"}),
    byLabel);

TEST_F(PrismInstallTest, ADocumentThatIsNotJsonFails) {
  serve({{"body", "<html>unicorn</html>"}});
  EXPECT_TRUE(install().message().starts_with("json: ")) << install().message();
}

struct DigestCase {
  const char* label;
  const char* digest;  // "{sha256}" and "{SHA256}" stand for the archive's; nullptr: no key
  bool nullDigest;
  bool accepted;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
  *os << c.label;
}

class PrismDigest : public PrismInstallTest, public testing::WithParamInterface<DigestCase> {};

TEST_P(PrismDigest, IsCheckedBeforeAnythingIsUnpacked) {
  const DigestCase& c = GetParam();
  const std::string archive =
      makeZip(json::array({{{"name", "prismlauncher.exe"}, {"data", "exe"}}}));
  const std::string sha256 = *sha256Hex(archive);
  json asset = {{"name", "PrismLauncher-Windows-MSVC-Portable-9.4.zip"},
                {"browser_download_url", server_.url("/p.zip")}};
  if (c.digest != nullptr) {
    std::string digest = c.digest;
    if (size_t at = digest.find("{sha256}"); at != std::string::npos) {
      digest.replace(at, 8, sha256);
    } else if (size_t at2 = digest.find("{SHA256}"); at2 != std::string::npos) {
      std::string upper = sha256;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      digest.replace(at2, 8, upper);
    }
    asset["digest"] = digest;
  } else if (c.nullDigest) {
    asset["digest"] = nullptr;
  }
  serve({{"body", json{{"assets", json::array({asset})}}.dump()}}, {{"/p.zip", archive}});

  Error e = install();
  if (c.accepted) {
    ASSERT_EQ(e.message(), "");
    EXPECT_EQ(slurp(dest() + "\\prismlauncher.exe"), "exe");
  } else {
    EXPECT_EQ(e.message(), "SHA256 불일치: " + server_.url("/p.zip"));
    EXPECT_TRUE(isEmptyDir(dest()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrismDigest,
    testing::Values(DigestCase{"Matching", "sha256:{sha256}", false, true},
                    DigestCase{"MatchingUpperCase", "sha256:{SHA256}", false, true},
                    DigestCase{
                        "Differing",
                        "sha256:0000000000000000000000000000000000000000000000000000000000000000",
                        false, false},
                    DigestCase{"Malformed", "sha256:{sha256}00", false, false},
                    DigestCase{"Absent", nullptr, false, true},
                    DigestCase{"Null", nullptr, true, true},
                    DigestCase{"OtherAlgorithm", "sha512:00", false, true}),
    byLabel);

TEST_F(PrismInstallTest, UnpacksTheArchiveWithTheLauncherLast) {
  const std::string good = makeZip(json::array({
      {{"name", "prismlauncher.exe"},
       {"data", "#!/bin/sh\n"},
       {"create_system", 3},
       {"external_attr", 0100755u << 16}},
      {{"name", "jars/NewLaunch.jar"}, {"data", "jar"}},
      {{"name", "../escape.txt"}, {"data", "x"}},
  }));
  serve({{"body", portableRelease()}}, {{"/p.zip", good}});

  ASSERT_EQ(install().message(), "");
  EXPECT_EQ(slurp(dest() + "\\jars\\NewLaunch.jar"), "jar");
  EXPECT_EQ(slurp(dest() + "\\prismlauncher.exe"), "#!/bin/sh\n");
  EXPECT_FALSE(pathExists(top_.at("escape.txt")));
#ifndef _WIN32
  EXPECT_EQ(::access((top_.native() + "/BrambleHolt/prismlauncher.exe").c_str(), X_OK), 0);
#endif
  EXPECT_EQ(server_.requestedPaths(), (std::vector<std::string>{kReleasePath, "/p.zip"}));
}

TEST_F(PrismInstallTest, TheMinGwBuildIsTheW64One) {
  json release = {{"assets", json::array()}};
  std::map<std::string, std::string> archives;
  int n = 0;
  for (const char* name : {"PrismLauncher-Windows-MSVC-Portable-9.4.zip",
                           "PrismLauncher-Windows-MinGW-arm64-Portable-9.4.zip",
                           "PrismLauncher-Windows-MinGW-w64-Setup-9.4.exe",
                           "PrismLauncher-Windows-MinGW-w64-Portable-9.4.zip"}) {
    const std::string path = "/" + std::to_string(n++) + ".zip";
    release["assets"].push_back({{"name", name}, {"browser_download_url", server_.url(path)}});
    archives[path] = makeZip(json::array({{{"name", "chosen.txt"}, {"data", name}},
                                          {{"name", "prismlauncher.exe"}, {"data", "x"}}}));
  }
  serve({{"body", release.dump()}}, archives);
  ASSERT_EQ(installLatest(dest(), server_.url(""), PrismBuild::MinGw).message(), "");
  EXPECT_EQ(slurp(dest() + "\\chosen.txt"), "PrismLauncher-Windows-MinGW-w64-Portable-9.4.zip");
  EXPECT_EQ(readLauncherEntries(dest()),
            (LauncherEntries{PrismBuild::MinGw, {"chosen.txt", "prismlauncher.exe"}}));
}

struct ListCase {
  const char* label;
  const char* text;
  LauncherEntries read;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.label;
}

class LauncherList : public testing::TestWithParam<ListCase> {};

// Marks are read as marks, and a list that no archive wrote as judged.
TEST_P(LauncherList, ReadsWhatWroteIt) {
  TempDir dir;
  spit(dir.at("zelkora-launcher-files.txt"), GetParam().text);
  EXPECT_EQ(readLauncherEntries(dir.path()), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherList,
    testing::Values(ListCase{"TheArchives",
                             "build MSVC\nqt.conf\nprismlauncher.exe\n",
                             {PrismBuild::Msvc, {"qt.conf", "prismlauncher.exe"}}},
                    // A MinGW folder whose list was saved with CRLF keeps its build.
                    ListCase{"SavedWithCrlf",
                             "build MinGW-w64\r\nqt.conf\r\nprismlauncher.exe\r\n",
                             {PrismBuild::MinGw, {"qt.conf", "prismlauncher.exe"}}},
                    ListCase{"MarkedInstalling",
                             "build MinGW-w64\n* installing\nqt.conf\n",
                             {PrismBuild::MinGw, {"qt.conf"}, true}},
                    ListCase{"MarkedJudged",
                             "build MSVC\n* judged by a walk\nprismlauncher.exe\n",
                             {PrismBuild::Msvc, {"prismlauncher.exe"}, false, true}},
                    ListCase{"AnEarlierWalksLauncherAlone",
                             "build MSVC\nprismlauncher.exe\n",
                             {PrismBuild::Msvc, {"prismlauncher.exe"}, false, true}},
                    ListCase{
                        "AnEarlierWalksLauncherFirst",
                        "build MSVC\nprismlauncher.exe\nQt6Core.dll\n",
                        {PrismBuild::Msvc, {"prismlauncher.exe", "Qt6Core.dll"}, false, true}}),
    byLabel);

// The list names what the archive wrote, launcher last, and comes after it.
// A later install removes what the earlier one listed first, and nothing
// else: not the player's files, not a name that leads out of the folder.
TEST_F(PrismInstallTest, TheListNamesWhatWasWrittenAndTheNextInstallRemovesIt) {
  serve({{"body", portableRelease()}},
        {{"/p.zip", makeZip(json::array({
                        {{"name", "prismlauncher.exe"}, {"data", "exe"}},
                        {{"name", "plugins/"}},
                        {{"name", "plugins/qwindows.dll"}, {"data", "new"}},
                    }))}});
  spit(top_.at("outside.txt"), "outside");
  spit(dest() + "\\instances\\world.txt", "the player's");
  spit(dest() + "\\msvcp140_qt.dll", "only the earlier build had it");
  spit(dest() + "\\plugins\\qwindows.dll", "old");
  const LauncherEntries previous{PrismBuild::Msvc,
                                 {"msvcp140_qt.dll", "plugins\\qwindows.dll", "..\\outside.txt",
                                  "gone.dll", "prismlauncher.exe"}};
  ASSERT_EQ(writeLauncherEntries(dest(), previous).message(), "");
  EXPECT_EQ(readLauncherEntries(dest()), previous);

  ASSERT_EQ(installLatest(dest(), server_.url(""), PrismBuild::Msvc, &previous).message(), "");
  EXPECT_EQ(readLauncherEntries(dest()),
            (LauncherEntries{PrismBuild::Msvc, {"plugins\\qwindows.dll", "prismlauncher.exe"}}));
  EXPECT_FALSE(pathExists(dest() + "\\msvcp140_qt.dll"));
  EXPECT_EQ(slurp(dest() + "\\plugins\\qwindows.dll"), "new");
  EXPECT_EQ(slurp(top_.at("outside.txt")), "outside");
  EXPECT_EQ(slurp(dest() + "\\instances\\world.txt"), "the player's");
}

// A reinstall cut off anywhere leaves a folder that the next run does not
// take as installed: no launcher, and a list that says so and still names
// what the next reinstall removes.
TEST_F(PrismInstallTest, AReinstallCutOffLeavesAListMarkedInstalling) {
  serve({{"body", portableRelease()}},
        {{"/p.zip", makeZip(json::array({
                        {{"name", "prismlauncher.exe"}, {"data", "exe"}},
                        {{"name", "a.dll"}, {"data", "a"}},
                        {{"name", "b.dll"}, {"data", "b"}, {"bad_crc", true}},
                    }))}});
  spit(dest() + "\\prismlauncher.exe", "the earlier launcher");
  const LauncherEntries earlier{PrismBuild::Msvc, {"old.dll", "prismlauncher.exe"}};
  ASSERT_EQ(writeLauncherEntries(dest(), earlier).message(), "");
  EXPECT_EQ(installLatest(dest(), server_.url(""), PrismBuild::Msvc, &earlier).message(),
            "zip: checksum error");
  EXPECT_FALSE(pathExists(dest() + "\\prismlauncher.exe"));
  EXPECT_EQ(readLauncherEntries(dest()),
            (LauncherEntries{PrismBuild::Msvc, {"old.dll", "prismlauncher.exe"}, true}));
  EXPECT_EQ(slurp(dest() + "\\a.dll"), "a");
}

// A launcher that runs, or that a scanner holds, refuses the rename aside:
// the reinstall ends there, before anything is removed.
TEST_F(PrismInstallTest, ALauncherThatCannotBeMovedAsideLeavesTheFolderAsItWas) {
  serve({{"body", portableRelease()}},
        {{"/p.zip", makeZip(json::array({{{"name", "prismlauncher.exe"}, {"data", "new"}}}))}});
  spit(dest() + "\\prismlauncher.exe", "running");
  spit(dest() + "\\portable.txt", "");
  spit(dest() + "\\jars\\NewLaunch.jar", "jar");
  const LauncherEntries earlier{PrismBuild::Msvc,
                                {"jars\\NewLaunch.jar", "portable.txt", "prismlauncher.exe"}};
  ASSERT_EQ(writeLauncherEntries(dest(), earlier).message(), "");
  setFileFaultSeam([](const std::string& from, const std::string&) {
    return from.ends_with("prismlauncher.exe") ? FileFault::Fails : FileFault::None;
  });
  const Error e = installLatest(dest(), server_.url(""), PrismBuild::Msvc, &earlier);
  setFileFaultSeam(nullptr);
  EXPECT_TRUE(e.message().starts_with("런처 파일(prismlauncher.exe)을 바꿀 수 없습니다."))
      << e.message();
  EXPECT_EQ(slurp(dest() + "\\prismlauncher.exe"), "running");
  EXPECT_EQ(slurp(dest() + "\\jars\\NewLaunch.jar"), "jar");
  EXPECT_TRUE(pathExists(dest() + "\\portable.txt"));
  EXPECT_EQ(readLauncherEntries(dest()), earlier);
}

struct ArchiveFailureCase {
  const char* label;
  json route;         // the asset's answer
  const char* error;  // "{asset}" stands for the asset's address
};

void PrintTo(const ArchiveFailureCase& c, std::ostream* os) {
  *os << c.label;
}

class PrismArchiveFailure : public PrismInstallTest,
                            public testing::WithParamInterface<ArchiveFailureCase> {};

// A failed launcher install leaves no executable, so the next run installs
// it again.
TEST_P(PrismArchiveFailure, LeavesNoLauncherExecutable) {
  server_.addFile("broken.zip", makeZip(json::array({
                                    {{"name", "prismlauncher.exe"}, {"data", "exe"}},
                                    {{"name", "a.dll"}, {"data", "a"}},
                                    {{"name", "b.dll"}, {"data", "b"}, {"bad_crc", true}},
                                })));
  json routes = {{kReleasePath, {{"body", portableRelease()}}}, {"/p.zip", GetParam().route}};
  server_.setRoutes(routes.dump());

  std::string expected = GetParam().error;
  if (size_t at = expected.find("{asset}"); at != std::string::npos) {
    expected.replace(at, 7, server_.url("/p.zip"));
  }
  EXPECT_EQ(install().message(), expected);
  EXPECT_FALSE(pathExists(dest() + "\\prismlauncher.exe"));
  EXPECT_FALSE(pathExists(dest() + "\\prismlauncher.exe.part"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrismArchiveFailure,
    testing::Values(ArchiveFailureCase{"Missing", {{"status", 404}}, "{asset} -> HTTP 404"},
                    ArchiveFailureCase{"NotAnArchive",
                                       {{"body", "<html>not here</html>"}},
                                       "zip: not a valid zip file"},
                    ArchiveFailureCase{
                        "LaterEntryBroken", {{"body_file", "broken.zip"}}, "zip: checksum error"}),
    byLabel);

}  // namespace
