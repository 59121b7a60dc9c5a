#include "paths.h"

#include <gtest/gtest.h>

struct CleanCase {
  const char* in;
  const char* out;
};

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, Cleans) {
  EXPECT_EQ(cleanPath(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTest,
    testing::Values(CleanCase{"", "."}, CleanCase{".", "."}, CleanCase{"./", "."},
                    CleanCase{"a/../b", "b"}, CleanCase{"a\\b/c", "a\\b\\c"},
                    CleanCase{"a//b\\\\c", "a\\b\\c"}, CleanCase{"a\\b\\", "a\\b"},
                    CleanCase{"..\\x", "..\\x"}, CleanCase{"../../x/..", "..\\.."},
                    CleanCase{"C:\\a\\..\\..", "C:\\"}, CleanCase{"C:\\a\\.\\b", "C:\\a\\b"},
                    CleanCase{"C:", "C:."}, CleanCase{"C:a\\..\\..", "C:.."},
                    CleanCase{"\\\\host\\share\\x", "\\\\host\\share\\x"},
                    CleanCase{"//host/share/x/../..", "\\\\host\\share\\"},
                    CleanCase{"\\a\\..\\..\\b", "\\b"}, CleanCase{"/data/local", "\\data\\local"}),
    [](const testing::TestParamInfo<CleanPathTest::ParamType>& info) {
      return "case" + std::to_string(info.index);
    });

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
  EXPECT_EQ(baseName("a/b/fabric-api-x.jar"), "fabric-api-x.jar");
  EXPECT_EQ(baseName("C:\\x\\"), "x");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("C:\\"), "\\");
  EXPECT_EQ(parentDir("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(parentDir("b.txt"), ".");
  EXPECT_EQ(parentDir("C:\\b.txt"), "C:\\");
  EXPECT_EQ(parentDir("\\\\host\\share\\b.txt"), "\\\\host\\share\\");
}
