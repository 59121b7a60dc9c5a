#include "paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

struct CleanCase {
  const char* label;
  const char* in;
  const char* out;
};

void PrintTo(const CleanCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.in) << " -> " << testing::PrintToString(c.out);
}

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, Cleans) {
  EXPECT_EQ(cleanPath(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTest,
    testing::Values(CleanCase{"EmptyIsDot", "", "."}, CleanCase{"Dot", ".", "."},
                    CleanCase{"DotSlash", "./", "."},
                    CleanCase{"DotDotCancelsAName", "a/../b", "b"},
                    CleanCase{"MixedSeparators", "a\\b/c", "a\\b\\c"},
                    CleanCase{"DoubledSeparators", "a//b\\\\c", "a\\b\\c"},
                    CleanCase{"TrailingSeparator", "a\\b\\", "a\\b"},
                    CleanCase{"LeadingDotDotKept", "..\\x", "..\\x"},
                    CleanCase{"DotDotsAboveTheStart", "../../x/..", "..\\.."},
                    CleanCase{"NoClimbAboveTheDriveRoot", "C:\\a\\..\\..", "C:\\"},
                    CleanCase{"DotInsideADrivePath", "C:\\a\\.\\b", "C:\\a\\b"},
                    CleanCase{"BareDrive", "C:", "C:."},
                    CleanCase{"DriveRelativeDotDots", "C:a\\..\\..", "C:.."},
                    CleanCase{"UncPath", "\\\\host\\share\\x", "\\\\host\\share\\x"},
                    CleanCase{"UncShareRootStays", "//host/share/x/../..", "\\\\host\\share\\"},
                    CleanCase{"NoClimbAboveTheRoot", "\\a\\..\\..\\b", "\\b"},
                    CleanCase{"SlashedPath", "/data/local", "\\data\\local"}),
    byLabel);

}  // namespace

TEST(JoinPath, LeavesOutEmptyElementsAndCleans) {
  EXPECT_EQ(joinPath({"", "BrambleHolt"}), "BrambleHolt");
  EXPECT_EQ(joinPath({"C:\\Users\\me\\AppData\\Local", "BrambleHolt"}),
            "C:\\Users\\me\\AppData\\Local\\BrambleHolt");
  EXPECT_EQ(joinPath({"C:\\D", "../outside.txt"}), "C:\\outside.txt");
  EXPECT_EQ(joinPath({"C:\\D", "sub\\..\\inside.txt"}), "C:\\D\\inside.txt");
  EXPECT_EQ(joinPath({"C:\\D", ".\\"}), "C:\\D");
  EXPECT_EQ(joinPath({"", ""}), ".");
  EXPECT_EQ(joinPath({"C:", "a"}), "C:a");
  EXPECT_EQ(joinPath({"\\data\\local\\", "\\x\\"}), "\\data\\local\\x");
}

TEST(AbsolutePath, ResolvesAgainstTheCurrentDirectory) {
  EXPECT_EQ(absolutePath("BrambleHolt", "C:\\work"), "C:\\work\\BrambleHolt");
  EXPECT_EQ(absolutePath("C:\\x\\..\\y", "D:\\work"), "C:\\y");
  EXPECT_EQ(absolutePath("\\x", "D:\\work"), "D:\\x");
  EXPECT_EQ(absolutePath("c:x", "C:\\work"), "C:\\work\\x");
  EXPECT_EQ(absolutePath("E:x", "C:\\work"), "E:\\x");
  EXPECT_EQ(absolutePath("BrambleHolt", "\\tmp\\run"), "\\tmp\\run\\BrambleHolt");
  EXPECT_EQ(absolutePath("\\\\host\\share\\a", "C:\\"), "\\\\host\\share\\a");
}

TEST(SamePath, IgnoresLetterCaseAndSpelling) {
  EXPECT_TRUE(samePath("C:\\Users\\A\\BrambleHolt.exe", "c:/users/a/./brambleholt.EXE"));
  EXPECT_TRUE(samePath("C:\\사용자\\x", "c:\\사용자\\X\\"));
  EXPECT_FALSE(samePath("C:\\a\\b", "C:\\a\\c"));
}

TEST(BaseAndParent, SplitTheLastElement) {
  EXPECT_EQ(lastElement("a/b\\fabric-api-x.jar"), "fabric-api-x.jar");
  EXPECT_EQ(lastElement("fabric-api-x.jar"), "fabric-api-x.jar");
  EXPECT_EQ(lastElement("C:\\x\\"), "");
  EXPECT_EQ(lastElement("a/.."), "..");
  EXPECT_EQ(lastElement(""), "");
  EXPECT_EQ(parentDir("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(parentDir("b.txt"), ".");
  EXPECT_EQ(parentDir("C:\\b.txt"), "C:\\");
  EXPECT_EQ(parentDir("\\\\host\\share\\b.txt"), "\\\\host\\share\\");
}

TEST(SplitList, KeepsTheOrderAndLeavesOutEmptyElements) {
  using List = std::vector<std::string>;
  EXPECT_EQ(splitList("C:\\a;;C:\\사용자\\b;", ';'), (List{"C:\\a", "C:\\사용자\\b"}));
  EXPECT_EQ(splitList(";.EXE;.bat", ';'), (List{".EXE", ".bat"}));
  EXPECT_EQ(splitList("/usr/bin", ':'), (List{"/usr/bin"}));
  EXPECT_EQ(splitList("", ';'), List{});
  EXPECT_EQ(splitList(";;", ';'), List{});
}
