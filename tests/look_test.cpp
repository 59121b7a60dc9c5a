#include "look.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "embedded.h"
#include "fs.h"
#include "testutil.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path nativePath(const std::string& windowsPath) {
  std::string s = windowsPath;
#ifndef _WIN32
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
#endif
  return fs::path(std::u8string(s.begin(), s.end()));
}

void makeReadOnly(const std::string& path) {
  fs::permissions(nativePath(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Keeps a file from being read for the scope: on Windows by holding it open
// without shared access, elsewhere by leaving only the owner's write
// permission (and, for root, dropping the capabilities that override file
// permissions). The file stays writable, so replacing it would succeed.
class Unreadable {
 public:
  explicit Unreadable(const std::string& path) : path_(path) {
#ifdef _WIN32
    _wsopen_s(&fd_, nativePath(path).c_str(), _O_RDONLY, _SH_DENYRW, _S_IREAD);
#else
    fs::permissions(nativePath(path), fs::perms::owner_write);
    if (::geteuid() == 0) setOverride(false);
#endif
  }
  ~Unreadable() {
#ifdef _WIN32
    if (fd_ >= 0) _close(fd_);
#else
    if (::geteuid() == 0) setOverride(true);
    fs::permissions(nativePath(path_), fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;

 private:
  std::string path_;
#ifdef _WIN32
  int fd_ = -1;
#else
  static void setOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = on ? (data[0].effective | bits) : (data[0].effective & ~bits);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
  }
#endif
};

// ---------------------------------------------------------------------------
// The merger, told as bytes: the file before (nullopt: no file), the pairs,
// the file after.

struct MergeCase {
  const char* name;
  std::optional<std::string> before;
  SettingPairs pairs;
  std::string after;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name;
}

class SetCfgMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(SetCfgMerge, GivesTheFileAfter) {
  const MergeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.at("settings.cfg");
  if (c.before) spit(path, *c.before);
  ASSERT_FALSE(setCfg(path, c.pairs)) << c.name;
  EXPECT_EQ(slurp(path), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetCfgMerge,
    testing::Values(
        MergeCase{"MissingFile", std::nullopt, {{"a", "1"}, {"b", "2"}}, "[General]\na=1\nb=2\n"},
        MergeCase{"MissingFileNoPairs", std::nullopt, {}, "[General]\n"},
        MergeCase{"EmptyFile", "", {{"a", "1"}}, "[General]\na=1\n"},
        MergeCase{"OnlyLineBreaks", "\n\n\n", {{"a", "1"}}, "[General]\na=1\n"},
        MergeCase{"BlankLineIsContent", "  ", {{"a", "1"}}, "  \na=1\n"},
        MergeCase{"CrLfAndTrailingEmptyLine",
                  "[General]\r\nname=Old\r\n\r\n",
                  {{"name", "New"}},
                  "[General]\nname=New\n"},
        MergeCase{"EveryLineOfTheKey",
                  "[General]\nname=a\nx=1\nname=b\n",
                  {{"name", "New"}},
                  "[General]\nname=New\nx=1\nname=New\n"},
        MergeCase{"KeyInTwoSections",
                  "[General]\nname=a\n[Other]\nname=b\n",
                  {{"name", "New"}},
                  "[General]\nname=New\n[Other]\nname=New\n"},
        MergeCase{"NewKeyLandsInLastSection",
                  "[General]\na=1\n[Other]\nb=2\n",
                  {{"c", "3"}},
                  "[General]\na=1\n[Other]\nb=2\nc=3\n"},
        MergeCase{"CaseAndBlanksCount",
                  "Name=a\nname = a\nnameX=a\n",
                  {{"name", "New"}},
                  "Name=a\nname = a\nnameX=a\nname=New\n"},
        MergeCase{"EmptyValueMatches", "name=\n", {{"name", "New"}}, "name=New\n"},
        MergeCase{"SameKeyTwiceInPairs", "", {{"k", "1"}, {"k", "2"}}, "[General]\nk=2\n"},
        MergeCase{"NormalFormCrLf", "a=1\r\n\r\n", {}, "a=1\n"},
        MergeCase{"NormalFormFinalLineBreak", "a=1", {}, "a=1\n"},
        MergeCase{"LeadingEmptyLinesStay", "\n\na=1", {}, "\n\na=1\n"},
        MergeCase{"LoneCrIsNoLineBreak", "a=1\rb=2", {{"b", "3"}}, "a=1\rb=2\nb=3\n"},
        MergeCase{"ByteOrderMarkBelongsToFirstLine",
                  "\xEF\xBB\xBFname=a\n",
                  {{"name", "New"}},
                  "\xEF\xBB\xBFname=a\nname=New\n"},
        MergeCase{"ValueWithEqualsSign", std::nullopt, {{"a", "b=c"}}, "[General]\na=b=c\n"}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(SetCfg, LeavesAFileItCannotReadAlone) {
  TempDir dir;
  const std::string path = dir.at("prismlauncher.cfg");
  const std::string content = "[General]\nMyOwnSetting=keep me\nLanguage=en\n";
  spit(path, content);
  {
    Unreadable guard(path);
    Result<std::string> direct = readFile(path);
    ASSERT_FALSE(direct.ok()) << "the fixture file is still readable";
    Error e = setCfg(path, {{"Language", "ko"}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), direct.error().message());
  }
  EXPECT_EQ(slurp(path), content);
}

TEST(SetCfg, ReturnsTheWriteError) {
  TempDir dir;
  // The merger makes no folders.
  EXPECT_TRUE(setCfg(dir.at("missing\\instance.cfg"), {{"a", "1"}}));
  EXPECT_FALSE(pathExists(dir.at("missing")));

  const std::string readOnly = dir.at("instance.cfg");
  spit(readOnly, "a=0\n");
  makeReadOnly(readOnly);
  EXPECT_TRUE(setCfg(readOnly, {{"a", "1"}}));
  EXPECT_EQ(slurp(readOnly), "a=0\n");
}

// ---------------------------------------------------------------------------
// The appearance pack.

const char* const kPackFiles[] = {"catpacks\\brambleholt\\bramble.png",
                                  "catpacks\\brambleholt\\catpack.json", "icons\\brambleholt.png",
                                  "themes\\brambleholt\\theme.json",
                                  "themes\\brambleholt\\themeStyle.css"};

const char kLauncherSettings[] =
    "Language=ko\n"
    "UseSystemLocale=false\n"
    "ApplicationTheme=brambleholt\n"
    "IconTheme=pe_colored\n"
    "BackgroundCat=brambleholt\n"
    "CatFit=fill\n"
    "CatOpacity=100\n"
    "AutomaticJavaDownload=true\n"
    "AutomaticJavaSwitch=true\n"
    "UserAskedAboutAutomaticJavaDownload=true\n"
    "ShowConsole=false\n"
    "ShowConsoleOnError=true\n"
    "CloseAfterLaunch=true\n"
    "TheCat=true\n";

std::string treeData(const std::string& relative) {
  std::string treePath = "prism/" + relative;
  for (char& c : treePath) {
    if (c == '\\') c = '/';
  }
  for (const EmbeddedEntry& e : prismFiles()) {
    if (e.path == treePath) return std::string(e.data);
  }
  ADD_FAILURE() << "not in the tree: " << treePath;
  return {};
}

void expectPackInPlace(const TempDir& dir) {
  for (const char* f : kPackFiles) {
    ASSERT_TRUE(pathExists(dir.at(f))) << f;
    EXPECT_EQ(slurp(dir.at(f)), treeData(f)) << f;
  }
}

TEST(InstallLook, FreshFolder) {
  TempDir dir;
  ASSERT_FALSE(installLook(dir.path()));
  expectPackInPlace(dir);
  EXPECT_EQ(slurp(dir.at("prismlauncher.cfg")), std::string("[General]\n") + kLauncherSettings);
}

TEST(InstallLook, SecondRunRestoresThePackAndKeepsTheRest) {
  TempDir dir;
  ASSERT_FALSE(installLook(dir.path()));
  spit(dir.at("themes\\brambleholt\\theme.json"), "{\"name\": \"edited by hand\"}");
  spit(dir.at("themes\\other\\theme.json"), "{}");
  spit(dir.at("icons\\mine.png"), "mine");
  spit(dir.at("prismlauncher.cfg"),
       "[General]\nLanguage=en\nTheCat=false\nMyOwnSetting=1\nApplicationTheme=dark\n");

  ASSERT_FALSE(installLook(dir.path()));
  expectPackInPlace(dir);
  EXPECT_EQ(slurp(dir.at("themes\\other\\theme.json")), "{}");
  EXPECT_EQ(slurp(dir.at("icons\\mine.png")), "mine");
  EXPECT_EQ(slurp(dir.at("prismlauncher.cfg")),
            "[General]\nLanguage=ko\nTheCat=true\nMyOwnSetting=1\nApplicationTheme=brambleholt\n"
            "UseSystemLocale=false\nIconTheme=pe_colored\nBackgroundCat=brambleholt\n"
            "CatFit=fill\nCatOpacity=100\nAutomaticJavaDownload=true\nAutomaticJavaSwitch=true\n"
            "UserAskedAboutAutomaticJavaDownload=true\nShowConsole=false\n"
            "ShowConsoleOnError=true\nCloseAfterLaunch=true\n");
}

// A target that cannot be written stops the walk there: the files before it
// are written, those after it are not, and the settings are not merged.
struct BlockedCase {
  const char* name;
  int blocked;  // index into kPackFiles
  bool folder;  // a folder in the way, else a read-only file
};

void PrintTo(const BlockedCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallLookBlocked : public testing::TestWithParam<BlockedCase> {};

TEST_P(InstallLookBlocked, StopsTheWalk) {
  const BlockedCase& c = GetParam();
  TempDir dir;
  const std::string cfg = "[General]\nLanguage=en\n";
  spit(dir.at("prismlauncher.cfg"), cfg);
  const std::string target = dir.at(kPackFiles[c.blocked]);
  if (c.folder) {
    fs::create_directories(nativePath(target));
  } else {
    spit(target, "old");
    makeReadOnly(target);
  }

  EXPECT_TRUE(installLook(dir.path()));

  for (int i = 0; i < c.blocked; ++i) {
    EXPECT_EQ(slurp(dir.at(kPackFiles[i])), treeData(kPackFiles[i])) << kPackFiles[i];
  }
  for (int i = c.blocked + 1; i < static_cast<int>(std::size(kPackFiles)); ++i) {
    EXPECT_FALSE(pathExists(dir.at(kPackFiles[i]))) << kPackFiles[i];
  }
  if (!c.folder) {
    EXPECT_EQ(slurp(target), "old");
  }
  EXPECT_EQ(slurp(dir.at("prismlauncher.cfg")), cfg);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallLookBlocked,
                         testing::Values(BlockedCase{"FolderInTheWay", 1, true},
                                         BlockedCase{"ReadOnlyFile", 2, false}),
                         [](const testing::TestParamInfo<BlockedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(InstallLook, FailingMergeLeavesThePackInPlace) {
  TempDir dir;
  const std::string cfg = dir.at("prismlauncher.cfg");
  spit(cfg, "[General]\nLanguage=en\n");
  makeReadOnly(cfg);
  EXPECT_TRUE(installLook(dir.path()));
  expectPackInPlace(dir);
  EXPECT_EQ(slurp(cfg), "[General]\nLanguage=en\n");
}

}  // namespace
