#include "zip_unpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testutil.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using nlohmann::json;

bool isDir(const std::string& path) {
  std::error_code ec;
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::is_directory(native, ec);
}

std::vector<std::string> namesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.native())) {
    names.push_back(std::filesystem::relative(e.path(), dir.native()).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

constexpr unsigned kUnixFile = 0100644u << 16;
constexpr unsigned kUnixExecutable = 0100755u << 16;
constexpr unsigned kUnixDir = 040755u << 16;
constexpr unsigned kDosDir = 0x10;

}  // namespace

TEST(UnpackZip, EntryNamesStayInsideTheDestination) {
  TempDir top;
  const std::string dest = top.at("D");
  std::string archive = makeZip(json::array({
      {{"name", "../outside.txt"}, {"data", "x"}},
      {{"name", "sub/../inside.txt"}, {"data", "inside"}},
      {{"name", "./"}},
      {{"name", ""}, {"data", "nameless"}},
      {{"name", "a\\b.txt"}, {"data", "backslash"}},
      {{"name", "empty/"}},
      {{"name", "a/b/c.txt"}, {"data", "deep"}},
      {{"name", "/rooted.txt"}, {"data", "rooted"}},
      {{"name", "last.txt"}, {"data", "last"}},
  }));

  ASSERT_EQ(unpackZip(archive, dest).message(), "");

  EXPECT_FALSE(pathExists(top.at("outside.txt")));
  EXPECT_EQ(slurp(dest + "\\inside.txt"), "inside");
  EXPECT_EQ(slurp(dest + "\\a\\b.txt"), "backslash");
  EXPECT_TRUE(isDir(dest + "\\empty"));
  EXPECT_EQ(slurp(dest + "\\a\\b\\c.txt"), "deep");
  EXPECT_EQ(slurp(dest + "\\rooted.txt"), "rooted");
  EXPECT_EQ(slurp(dest + "\\last.txt"), "last");
  EXPECT_EQ(namesIn(top),
            (std::vector<std::string>{"D", "D/a", "D/a/b", "D/a/b.txt", "D/a/b/c.txt", "D/empty",
                                      "D/inside.txt", "D/last.txt", "D/rooted.txt"}));
}

TEST(UnpackZip, OverwritesAnExistingFileFromItsFirstByte) {
  TempDir dest;
  spit(dest.at("f.txt"), "a much longer old content");
  ASSERT_EQ(unpackZip(makeZip(json::array({{{"name", "f.txt"}, {"data", "new"}}})), dest.path())
                .message(),
            "");
  EXPECT_EQ(slurp(dest.at("f.txt")), "new");
}

TEST(UnpackZip, AnEmptyArchiveWritesNothing) {
  TempDir top;
  ASSERT_EQ(unpackZip(makeZip(json::array()), top.at("D")).message(), "");
  EXPECT_TRUE(namesIn(top).empty());
}

TEST(UnpackZip, RelativeDestinationIsTakenFromTheCurrentDirectory) {
  TempDir top;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(top.native());
  std::string archive = makeZip(json::array({
      {{"name", "../escape.txt"}, {"data", "x"}},
      {{"name", "a.txt"}, {"data", "a"}},
  }));
  Error inDot = unpackZip(archive, ".");
  Error inSub = unpackZip(archive, "BrambleHolt");
  std::filesystem::current_path(old);

  EXPECT_EQ(inDot.message(), "");
  EXPECT_EQ(inSub.message(), "");
  EXPECT_EQ(slurp(top.at("a.txt")), "a");
  EXPECT_EQ(slurp(top.at("BrambleHolt\\a.txt")), "a");
  EXPECT_FALSE(pathExists(top.at("escape.txt")));
}

TEST(UnpackZip, TheFirstFailingEntryEndsTheUnpack) {
  TempDir dest;
  std::string archive = makeZip(json::array({
      {{"name", "one.txt"}, {"data", "1"}},
      {{"name", "dir/"}},
      {{"name", "two.txt"}, {"data", "2"}, {"method", "stored"}},
      {{"name", "three.txt"}, {"data", "copied anyway"}, {"bad_crc", true}},
      {{"name", "four.txt"}, {"data", "4"}},
      {{"name", "later/"}},
  }));

  EXPECT_EQ(unpackZip(archive, dest.path()).message(), "zip: checksum error");
  EXPECT_EQ(slurp(dest.at("one.txt")), "1");
  EXPECT_EQ(slurp(dest.at("two.txt")), "2");
  EXPECT_EQ(slurp(dest.at("three.txt")), "copied anyway");
  EXPECT_FALSE(pathExists(dest.at("four.txt")));
  EXPECT_FALSE(pathExists(dest.at("later")));
}

struct BadArchiveCase {
  const char* label;
  json entries;  // the archive, or null for `raw`
  std::string raw;
  size_t keep = std::string::npos;  // the archive cut after this many bytes
  const char* error = "";
};

void PrintTo(const BadArchiveCase& c, std::ostream* os) {
  *os << c.label;
}

class UnpackZipBadArchive : public testing::TestWithParam<BadArchiveCase> {};

TEST_P(UnpackZipBadArchive, FailsWithTheReadersError) {
  const BadArchiveCase& c = GetParam();
  std::string bytes = c.entries.is_null() ? c.raw : makeZip(c.entries).substr(0, c.keep);
  TempDir dest;
  EXPECT_EQ(unpackZip(bytes, dest.path()).message(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackZipBadArchive,
    testing::Values(
        BadArchiveCase{"NotAnArchive", nullptr, "<html>rate limited</html>", std::string::npos,
                       "zip: not a valid zip file"},
        BadArchiveCase{"NoBytes", nullptr, "", std::string::npos, "zip: not a valid zip file"},
        BadArchiveCase{"Truncated", json::array({{{"name", "a.txt"}, {"data", "a"}}}), "", 40,
                       "zip: not a valid zip file"},
        BadArchiveCase{"Bzip2", json::array({{{"name", "a"}, {"data", "a"}, {"method", "bzip2"}}}),
                       "", std::string::npos, "zip: unsupported compression algorithm"},
        BadArchiveCase{"UnknownMethod", json::array({{{"name", "a"}, {"recorded_method", 93}}}), "",
                       std::string::npos, "zip: unsupported compression algorithm"},
        BadArchiveCase{"LongerThanRecorded",
                       json::array({{{"name", "a"}, {"data", "123456"}, {"recorded_size", 3}}}), "",
                       std::string::npos, "zip: not a valid zip file"},
        BadArchiveCase{
            "ShorterThanRecorded",
            json::array(
                {{{"name", "a"}, {"data", "123"}, {"recorded_size", 6}, {"method", "stored"}}}),
            "", std::string::npos, "zip: not a valid zip file"}),
    byLabel);

struct DirectoryCase {
  const char* label;
  const char* name;
  int createSystem;
  unsigned externalAttr;
  bool isDir;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
  char attr[16];
  std::snprintf(attr, sizeof attr, "0x%08x", c.externalAttr);
  *os << c.name << " from host " << c.createSystem << ", attributes " << attr << " -> "
      << (c.isDir ? "folder" : "file");
}

class UnpackZipDirectoryEntry : public testing::TestWithParam<DirectoryCase> {};

// The attributes count only as the host that made the entry defines them.
TEST_P(UnpackZipDirectoryEntry, IsToldByNameOrAttributes) {
  TempDir dest;
  const DirectoryCase& c = GetParam();
  std::string archive = makeZip(json::array(
      {{{"name", c.name}, {"create_system", c.createSystem}, {"external_attr", c.externalAttr}}}));
  ASSERT_EQ(unpackZip(archive, dest.path()).message(), "");
  std::string target = dest.at(c.name);
  while (target.ends_with('/')) target.pop_back();
  ASSERT_TRUE(pathExists(target));
  EXPECT_EQ(isDir(target), c.isDir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackZipDirectoryEntry,
    testing::Values(
        DirectoryCase{"FatDirectoryAttribute", "fat", 0, kDosDir, true},
        DirectoryCase{"NtfsDirectoryAttribute", "ntfs", 10, kDosDir, true},
        DirectoryCase{"VfatDirectoryAttribute", "vfat", 14, kDosDir, true},
        DirectoryCase{"UnixDirectoryMode", "unix", 3, kUnixDir, true},
        DirectoryCase{"MacosDirectoryMode", "macos", 19, kUnixDir, true},
        DirectoryCase{"TrailingSlashWithoutAttributes", "fatslash/", 0, 0, true},
        DirectoryCase{"TrailingSlashOverUnixFileMode", "unixslash/", 3, kUnixFile, true},
        DirectoryCase{"FatArchiveAttribute", "fatfile", 0, 0x20, false},
        DirectoryCase{"UnixFileMode", "unixfile", 3, kUnixFile, false},
        DirectoryCase{"UnixHostIgnoresTheDosBit", "unixdosbit", 3, kUnixFile | kDosDir, false},
        DirectoryCase{"FatHostIgnoresTheUnixMode", "fatunixmode", 0, kUnixDir, false},
        DirectoryCase{"OtherHostIgnoresBoth", "otherhost", 7, kUnixDir | kDosDir, false}),
    byLabel);

#ifndef _WIN32
TEST(UnpackZip, UnixOwnerExecuteMakesAnExecutableFile) {
  TempDir dest;
  std::string archive = makeZip(json::array({
      {{"name", "run"}, {"create_system", 3}, {"external_attr", kUnixExecutable}},
      {{"name", "data"}, {"create_system", 3}, {"external_attr", kUnixFile}},
      {{"name", "fat"}, {"create_system", 0}, {"external_attr", kUnixExecutable}},
  }));
  ASSERT_EQ(unpackZip(archive, dest.path()).message(), "");
  auto executable = [&](const char* name) {
    struct stat st;
    return ::stat((dest.native() + "/" + name).c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  };
  EXPECT_TRUE(executable("run"));
  EXPECT_FALSE(executable("data"));
  EXPECT_FALSE(executable("fat"));
}
#endif

TEST(UnpackZip, TheNamedEntryIsWrittenLastAndWhole) {
  TempDir dest;
  std::string archive = makeZip(json::array({
      {{"name", "prismlauncher.exe"},
       {"data", "launcher"},
       {"create_system", 3},
       {"external_attr", kUnixExecutable}},
      {{"name", "lib/a.dll"}, {"data", "a"}},
  }));
  std::vector<std::string> written;
  ASSERT_EQ(unpackZip(archive, dest.path(), "prismlauncher.exe", &written).message(), "");
  EXPECT_EQ(slurp(dest.at("prismlauncher.exe")), "launcher");
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"lib", "lib/a.dll", "prismlauncher.exe"}));
  EXPECT_EQ(written, (std::vector<std::string>{"lib\\a.dll", "prismlauncher.exe"}));
#ifndef _WIN32
  EXPECT_EQ(::access((dest.native() + "/prismlauncher.exe").c_str(), X_OK), 0);
#endif
}

struct LastEntryFailureCase {
  const char* label;
  json entries;
};

void PrintTo(const LastEntryFailureCase& c, std::ostream* os) {
  *os << c.label;
}

class UnpackZipLastEntryFailure : public testing::TestWithParam<LastEntryFailureCase> {};

// A failure anywhere leaves no executable behind, not even a partial one,
// nor the one of an earlier unpack, which would stand beside a mix of old
// and new files.
TEST_P(UnpackZipLastEntryFailure, LeavesNoExecutable) {
  TempDir dest;
  spit(dest.at("prismlauncher.exe"), "an earlier launcher");
  EXPECT_EQ(unpackZip(makeZip(GetParam().entries), dest.path(), "prismlauncher.exe").message(),
            "zip: checksum error");
  for (const std::string& name : namesIn(dest)) {
    EXPECT_EQ(name.find("prismlauncher"), std::string::npos) << name;
  }
  EXPECT_TRUE(pathExists(dest.at("a.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackZipLastEntryFailure,
    testing::Values(
        LastEntryFailureCase{"LaterEntryFails",
                             json::array({{{"name", "prismlauncher.exe"}, {"data", "exe"}},
                                          {{"name", "a.txt"}, {"data", "a"}},
                                          {{"name", "b.txt"}, {"data", "b"}, {"bad_crc", true}}})},
        LastEntryFailureCase{"OtherSpelling",
                             json::array({{{"name", "./PrismLauncher.EXE"}, {"data", "exe"}},
                                          {{"name", "a.txt"}, {"data", "a"}},
                                          {{"name", "b.txt"}, {"data", "b"}, {"bad_crc", true}}})},
        LastEntryFailureCase{
            "ExecutableFails",
            json::array({{{"name", "prismlauncher.exe"}, {"data", "exe"}, {"bad_crc", true}},
                         {{"name", "a.txt"}, {"data", "a"}}})}),
    byLabel);
