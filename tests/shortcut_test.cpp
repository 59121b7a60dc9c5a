#include "shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include <nlohmann/json.hpp>

#include "embedded.h"
#include "shortcut_text.h"
#include "support/standins/standins.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct LiteralCase {
  const char* label;
  const char* value;
  const char* literal;
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.value) << " -> " << testing::PrintToString(c.literal);
}

class PowerShellLiteralTest : public testing::TestWithParam<LiteralCase> {};

TEST_P(PowerShellLiteralTest, DoublesEverySingleQuote) {
  EXPECT_EQ(powerShellLiteral(GetParam().value), GetParam().literal);
}

// The expected literal is the value with each single quote doubled, inside one enclosing pair. Two
// apostrophes therefore give six: four from doubling and two around them. The typographic quotes ‘
// ’ ‚ ‛ are doubled as well, because PowerShell accepts them as single quotes and a lone one would
// end the string early.
INSTANTIATE_TEST_SUITE_P(Cases, PowerShellLiteralTest,
                         testing::Values(LiteralCase{"empty", "", "''"},
                                         LiteralCase{"hangulFolder", "C:\\Users\\민수\\Desktop",
                                                     "'C:\\Users\\민수\\Desktop'"},
                                         LiteralCase{"apostrophe", "Bob's", "'Bob''s'"},
                                         LiteralCase{"onlyApostrophes", "''", "''''''"},
                                         LiteralCase{"typographicSingleQuotes", "a‘b’c‚d‛e",
                                                     "'a‘‘b’’c‚‚d‛‛e'"},
                                         // Double quotes, variables and the escape character mean
                                         // nothing inside single quotes.
                                         LiteralCase{"otherQuotesVariablesAndEscapes",
                                                     "“x” \"$env:A`n", "'“x” \"$env:A`n'"}),
                         byLabel);

struct BatchCase {
  const char* label;
  const char* folder;
  const char* target;
  const char* arguments;
  const char* text;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << "folder " << testing::PrintToString(c.folder) << ", target "
      << testing::PrintToString(c.target) << ", arguments " << testing::PrintToString(c.arguments);
}

class FallbackBatchTest : public testing::TestWithParam<BatchCase> {};

TEST_P(FallbackBatchTest, StartsTheTargetInTheFolder) {
  const BatchCase& c = GetParam();
  EXPECT_EQ(fallbackBatch(c.folder, c.target, c.arguments), c.text);
}

// A percent sign starts a variable in a batch file, so each one has to be written twice: the three
// in C:\100%\a%b%.exe become six, and %PATH% in the arguments reaches the program as plain text.
// The empty pair of quotes after start is the window title; without it, start would take the
// quoted program path as the title. Arguments follow one space unquoted, so an empty string leaves
// a space before the line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackBatchTest,
    testing::Values(
        BatchCase{"program", "C:\\B", "C:\\B\\BrambleHolt.exe", "",
                  "@echo off\r\ncd /d \"C:\\B\"\r\nstart \"\" \"C:\\B\\BrambleHolt.exe\" \r\n"},
        BatchCase{"launcherWithArguments", "C:\\B", "C:\\B\\prismlauncher.exe",
                  "--launch BrambleHolt",
                  "@echo off\r\ncd /d \"C:\\B\"\r\nstart \"\" \"C:\\B\\prismlauncher.exe\" "
                  "--launch BrambleHolt\r\n"},
        BatchCase{"percentSignsDoubled", "C:\\100%", "C:\\100%\\a%b%.exe", "--x %PATH%",
                  "@echo off\r\ncd /d \"C:\\100%%\"\r\nstart \"\" \"C:\\100%%\\a%%b%%.exe\" "
                  "--x %%PATH%%\r\n"}),
    byLabel);

// A home folder with its desktop, and a base directory.
class MakeShortcutTest : public testing::Test {
 protected:
  // The initialisers build on one another: home_ needs tmp_, desktop_ needs home_, and profile_
  // publishes home_ as USERPROFILE. They run in the order the members are declared, so keep that
  // order. The default names let plain TEST_F cases construct the fixture, while a derived fixture
  // can pass harder ones.
  explicit MakeShortcutTest(const std::string& homeName = "home",
                            const std::string& baseName = "local\\BrambleHolt")
      : home_(tmp_.at(homeName)),
        desktop_(home_ + "\\Desktop"),
        base_(tmp_.at(baseName)),
        profile_("USERPROFILE", home_) {
    makeDir(desktop_);
    makeDir(base_);
  }

  static void makeDir(const std::string& path) { fs::create_directories(native(path)); }
  // UTF-8 taken as UTF-8 on every system, whatever the code page.
  static fs::path native(const std::string& path) {
    std::string s = path;
    for (char& c : s) {
      if (c == '\\') c = '/';
    }
    return fs::path(std::u8string(s.begin(), s.end()));
  }
  static json shortcutIn(const std::string& desktop) {
    return json::parse(slurp(desktop + "\\ZELKORA.lnk"));
  }
  // Objects compare by keys and values whatever their order, so a missing, extra or different
  // property in the written shortcut breaks the equality.
  static json shortcut(const std::string& target, const std::string& arguments,
                       const std::string& folder, const std::string& icon) {
    return json{{"TargetPath", target},
                {"Arguments", arguments},
                {"WorkingDirectory", folder},
                {"IconLocation", icon}};
  }

  // Declared first and so destroyed last: USERPROFILE is restored before the folder it names is
  // removed.
  TempDir tmp_;
  std::string home_;
  std::string desktop_;
  std::string base_;
  ScopedEnv profile_;
};

struct TargetCase {
  const char* label;
  const char* target;
  const char* arguments;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.target << " " << testing::PrintToString(c.arguments);
}

// The parameter comes through WithParamInterface because MakeShortcutTest already derives from
// testing::Test; TestWithParam would add a second Test base.
class ShortcutTargetTest : public MakeShortcutTest,
                           public testing::WithParamInterface<TargetCase> {};

TEST_P(ShortcutTargetTest, MakesTheShortcutWithTheCommunityIcon) {
  Standins standins({"powershell.exe"});
  const std::string target = base_ + "\\" + GetParam().target;
  makeShortcut(target, GetParam().arguments, base_);

  EXPECT_EQ(shortcutIn(desktop_),
            shortcut(target, GetParam().arguments, base_, base_ + "\\BrambleHolt.ico"));
  EXPECT_EQ(slurp(base_ + "\\BrambleHolt.ico"), iconData);
  EXPECT_FALSE(pathExists(desktop_ + "\\BrambleHolt.bat"));
  auto calls = standins.calls("powershell");
  // An assertion that stops the test here, since calls[0] below would be out of range on an empty
  // list. The first start must be the desktop query, and one more start follows it.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-NoProfile", "-Command",
                                                "[Environment]::GetFolderPath('Desktop')"}));
}

INSTANTIATE_TEST_SUITE_P(Targets, ShortcutTargetTest,
                         testing::Values(TargetCase{"program", "BrambleHolt.exe", ""},
                                         TargetCase{"launcherWithArguments", "prismlauncher.exe",
                                                    "--launch BrambleHolt"}),
                         byLabel);

struct DesktopCase {
  const char* label;
  const char* before;  // the query's answer: `before`, the other folder, `after`
  const char* after;
  const char* status;
  // True when the folder in the answer must be used, false when the desktop under USERPROFILE must
  // be.
  bool usesReported;
};

void PrintTo(const DesktopCase& c, std::ostream* os) {
  *os << "the folder between " << testing::PrintToString(c.before) << " and "
      << testing::PrintToString(c.after) << ", status " << c.status;
}

class DesktopQueryTest : public MakeShortcutTest,
                         public testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopQueryTest, WorksInTheReportedDesktopOnly) {
  const DesktopCase& c = GetParam();
  // Lies beside the home folder, not inside it, and has a space and Hangul in its name, so the
  // answer must survive as UTF-8 and cannot be derived from USERPROFILE.
  const std::string other = tmp_.at("OneDrive\\바탕 화면");
  makeDir(other);
  for (const std::string& dir : {desktop_, other}) {
    // Both desktops start with the same four files holding "old", so any write or removal in
    // either one shows up below.
    for (const char* name : {"BrambleHolt.lnk", "ZELKORA.bat", "BrambleHolt.bat", "ZELKORA.lnk"}) {
      spit(dir + "\\" + name, "old");
    }
  }
  Standins standins({"powershell.exe"});
  ScopedEnv answer("STANDIN_DESKTOP", c.before + other + c.after);
  ScopedEnv status("STANDIN_QUERY_STATUS", c.status);

  const std::string target = base_ + "\\BrambleHolt.exe";
  makeShortcut(target, "", base_);

  const std::string used = c.usesReported ? other : desktop_;
  const std::string untouched = c.usesReported ? desktop_ : other;
  EXPECT_EQ(shortcutIn(used), shortcut(target, "", base_, base_ + "\\BrambleHolt.ico"));
  // In the desktop used, the old link and the old batch file of the other name go, and ZELKORA.lnk
  // is replaced, but BrambleHolt.bat stays as it was. In the desktop not used, all four files must
  // still read "old".
  EXPECT_FALSE(pathExists(used + "\\BrambleHolt.lnk"));
  EXPECT_FALSE(pathExists(used + "\\ZELKORA.bat"));
  EXPECT_EQ(slurp(used + "\\BrambleHolt.bat"), "old");
  for (const char* name : {"BrambleHolt.lnk", "ZELKORA.bat", "BrambleHolt.bat", "ZELKORA.lnk"}) {
    EXPECT_EQ(slurp(untouched + "\\" + name), "old") << name;
  }
}

// White space around the answer is not part of the folder name. In failingQuery the answer names a
// real folder, yet status 1 means that it must be ignored and the profile desktop used.
INSTANTIATE_TEST_SUITE_P(Cases, DesktopQueryTest,
                         testing::Values(DesktopCase{"outsideUserProfile", "", "", "0", true},
                                         DesktopCase{"trailingLineBreak", "", "\r\n", "0", true},
                                         DesktopCase{"surroundingWhiteSpace", " \t", " \n", "0",
                                                     true},
                                         DesktopCase{"failingQuery", "", "\r\n", "1", false}),
                         byLabel);

// The query succeeds here, but nothing is left of its answer once white space is dropped, so it
// counts as no answer.
TEST_F(MakeShortcutTest, QueryAnsweringOnlyWhiteSpaceLeavesTheProfileDesktop) {
  Standins standins({"powershell.exe"});
  ScopedEnv answer("STANDIN_DESKTOP", " \r\n");
  makeShortcut(base_ + "\\BrambleHolt.exe", "", base_);
  EXPECT_TRUE(pathExists(desktop_ + "\\ZELKORA.lnk"));
}

class QuotedFoldersTest : public MakeShortcutTest {
 protected:
  // A plain apostrophe lands in the desktop path and typographic quotes in the base folder, which
  // also holds the target and the icon. Any value quoted wrongly would reach the shortcut changed.
  QuotedFoldersTest() : MakeShortcutTest("O'Neil", "Bob’s ‘place’\\BrambleHolt") {}
};

TEST_F(QuotedFoldersTest, ShortcutGetsTheExactValues) {
  Standins standins({"powershell.exe"});
  const std::string target = base_ + "\\BrambleHolt.exe";
  makeShortcut(target, "--name 'x'", base_);
  EXPECT_EQ(shortcutIn(desktop_),
            shortcut(target, "--name 'x'", base_, base_ + "\\BrambleHolt.ico"));
}

TEST_F(MakeShortcutTest, IconFromTheLauncherWhenTheIconCannotBeWritten) {
  // spit creates parent folders, so this makes BrambleHolt.ico a folder with a file in it. Writing
  // the icon to that name then fails, and the shortcut must name prismlauncher.exe as its icon
  // source instead.
  spit(base_ + "\\BrambleHolt.ico\\blocker", "");
  Standins standins({"powershell.exe"});
  const std::string target = base_ + "\\BrambleHolt.exe";
  makeShortcut(target, "", base_);
  EXPECT_EQ(shortcutIn(desktop_), shortcut(target, "", base_, base_ + "\\prismlauncher.exe"));
}

struct FallbackCase {
  const char* label;
  bool powershell;
  const char* outcome;
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  if (c.powershell) {
    *os << "powershell, shortcut step: " << c.outcome;
  } else {
    *os << "no powershell";
  }
}

class ShortcutFallbackTest : public MakeShortcutTest,
                             public testing::WithParamInterface<FallbackCase> {};

TEST_P(ShortcutFallbackTest, WritesTheBatchFile) {
  spit(desktop_ + "\\ZELKORA.bat", "old");
  spit(desktop_ + "\\BrambleHolt.lnk", "old");
  // Standins cannot be copied, as its TempDir and ScopedEnv members forbid it. This works because
  // both branches are temporaries and the chosen one is built directly in the variable. With no
  // programs, PATH leads to an empty folder and powershell.exe is not found.
  Standins standins = GetParam().powershell ? Standins({"powershell.exe"}) : Standins();
  ScopedEnv outcome("STANDIN_SHORTCUT", GetParam().outcome);

  const std::string target = base_ + "\\BrambleHolt.exe";
  makeShortcut(target, "", base_);

  EXPECT_EQ(slurp(desktop_ + "\\BrambleHolt.bat"),
            "@echo off\r\ncd /d \"" + base_ + "\"\r\nstart \"\" \"" + target + "\" \r\n");
  // No link may remain beside the batch file, and the planted ZELKORA.bat and BrambleHolt.lnk must
  // be gone, so the desktop ends with a single entry.
  EXPECT_FALSE(pathExists(desktop_ + "\\ZELKORA.lnk"));
  EXPECT_FALSE(pathExists(desktop_ + "\\ZELKORA.bat"));
  EXPECT_FALSE(pathExists(desktop_ + "\\BrambleHolt.lnk"));
}

// The last case ends with status zero but makes no file, so the exit status alone must not count
// as success.
INSTANTIATE_TEST_SUITE_P(Cases, ShortcutFallbackTest,
                         testing::Values(FallbackCase{"powershellMissing", false, "make"},
                                         FallbackCase{"powershellFailing", true, "fail"},
                                         FallbackCase{"statusZeroWithoutShortcut", true, "noop"}),
                         byLabel);

}  // namespace
