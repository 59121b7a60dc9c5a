#include "process.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "paths.h"
#include "testutil.h"

namespace {

// A look-up over an imagined file system.
struct LookupCase {
  const char* label;
  const char* name;
  const char* pathList;
  std::optional<std::string> pathExt;
  bool noCurrentDir;
  std::set<std::string> files;
  const char* expect;  // a path, or "!" followed by the start of the error
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.name) << " PATH=" << testing::PrintToString(c.pathList)
      << " PATHEXT=" << (c.pathExt ? testing::PrintToString(*c.pathExt) : "unset")
      << (c.noCurrentDir ? ", current directory left out" : "") << " files "
      << testing::PrintToString(c.files) << " -> " << testing::PrintToString(c.expect);
}

class LookPathTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookPathTest, FindsOrRefuses) {
  const LookupCase& c = GetParam();
  LookupEnv env;
  env.pathList = c.pathList;
  env.pathExt = c.pathExt;
  env.noCurrentDir = c.noCurrentDir;
  env.cwd = "C:\\work";
  env.isFile = [&](const std::string& p) { return c.files.count(asciiLower(p)) > 0; };
  Result<std::string> found = lookPath(c.name, env);
  std::string expect = c.expect;
  if (expect[0] == '!') {
    ASSERT_FALSE(found.ok()) << *found;
    EXPECT_EQ(found.error().message().rfind(expect.substr(1), 0), 0u) << found.error().message();
  } else {
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, expect);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookPathTest,
    testing::Values(LookupCase{"LaterPathFolder",
                               "tasklist",
                               "C:\\bin;C:\\win",
                               std::nullopt,
                               false,
                               {"c:\\win\\tasklist.exe"},
                               "C:\\win\\tasklist.exe"},
                    // PATHEXT order decides, then the PATH order.
                    LookupCase{"PathExtOrderBeforePathOrder",
                               "tool",
                               "C:\\a;C:\\b",
                               ".BAT;.EXE",
                               false,
                               {"c:\\a\\tool.exe", "c:\\a\\tool.bat", "c:\\b\\tool.bat"},
                               "C:\\a\\tool.bat"},
                    LookupCase{"PathExtWithoutDot",
                               "tool",
                               "C:\\a",
                               "exe",
                               false,
                               {"c:\\a\\tool.exe"},
                               "C:\\a\\tool.exe"},
                    LookupCase{"NameWithItsExtension",
                               "tool.exe",
                               "C:\\a",
                               std::nullopt,
                               false,
                               {"c:\\a\\tool.exe"},
                               "C:\\a\\tool.exe"},
                    LookupCase{"EmptyEntriesSkipped",
                               "tool",
                               ";;C:\\a",
                               "",
                               false,
                               {"c:\\a\\tool.cmd"},
                               "C:\\a\\tool.cmd"},
                    LookupCase{"FileWithoutExtensionIgnored",
                               "tool",
                               "C:\\a",
                               std::nullopt,
                               false,
                               {"c:\\a\\tool"},
                               "!exec: \"tool\": executable file not found"},
                    // A same-named program in the current directory is refused...
                    LookupCase{
                        "CurrentDirBeforePathRefused",
                        "tasklist",
                        "C:\\win",
                        std::nullopt,
                        false,
                        {"c:\\work\\tasklist.exe", "c:\\win\\tasklist.exe"},
                        "!exec: \"tasklist\": cannot run executable found relative to current "
                        "directory"},
                    LookupCase{"OnlyInCurrentDirRefused",
                               "tasklist",
                               "C:\\win",
                               std::nullopt,
                               false,
                               {"c:\\work\\tasklist.exe"},
                               "!exec: \"tasklist\": cannot run executable found relative"},
                    // ...unless it is the file that PATH yields...
                    LookupCase{"CurrentDirNamedByPath",
                               "tasklist",
                               "C:\\WORK",
                               std::nullopt,
                               false,
                               {"c:\\work\\tasklist.exe"},
                               "C:\\WORK\\tasklist.exe"},
                    // ...or the current directory is left out of the search.
                    LookupCase{"CurrentDirLeftOut",
                               "tasklist",
                               "C:\\win",
                               std::nullopt,
                               true,
                               {"c:\\work\\tasklist.exe", "c:\\win\\tasklist.exe"},
                               "C:\\win\\tasklist.exe"},
                    LookupCase{"NowhereToLook",
                               "tasklist",
                               "",
                               std::nullopt,
                               true,
                               {"c:\\work\\tasklist.exe"},
                               "!exec: \"tasklist\": executable file not found"}),
    byLabel);

TEST(ExitStatusText, DecimalThenHexadecimal) {
  EXPECT_EQ(exitStatusText(1), "exit status 1");
  EXPECT_EQ(exitStatusText(65535), "exit status 65535");
  EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(exitStatusText(0xC0000005u), "exit status 0xc0000005");
}

TEST(RunProcess, PassesArgumentsAndWorkingDirectoryAndCapturesOutput) {
  TempDir dir;
  ProcessOptions options;
  options.args = {HELPER_PRINT_ARGS, "a b", "", "say \"hi\"", "홍길동"};
  options.workDir = dir.path();
  options.out = Stdio::Capture;
  Result<ProcessOutput> out = runProcess(options);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->out, dir.native() + "\na b\n\nsay \"hi\"\n홍길동\n");
}

// Under Wine a real parser reads our command line back: the C runtime's, and
// CommandLineToArgvW's, which Qt programs such as the launcher use.
TEST(RunProcess, ArgumentsComeBackWholeFromTheCommandLine) {
  const std::vector<std::string> args = {"",
                                         "plain",
                                         "a b",
                                         "a\tb",
                                         " ",
                                         "say \"hi\"",
                                         "x\"y",
                                         "\"",
                                         "\\",
                                         "C:\\dir\\",
                                         "C:\\my dir\\",
                                         "a\\\\\"b",
                                         "\\\\server\\share\\",
                                         "C:\\사용자\\홍길동 님",
                                         "--launch"};
  for (const char* parser : {"crt", "shell32"}) {
    ScopedEnv which("PRINT_ARGS_PARSER", parser);
    ProcessOptions options;
    options.args = {HELPER_PRINT_ARGS};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.out = Stdio::Capture;
    Result<ProcessOutput> out = runProcess(options);
    ASSERT_TRUE(out.ok()) << out.error().message();
    std::string expect;
    for (const std::string& arg : args) expect += arg + "\n";
    ASSERT_NE(out->out.find('\n'), std::string::npos);
    EXPECT_EQ(out->out.substr(out->out.find('\n') + 1), expect) << parser;
  }
}

// How the launcher is started when the import walk doubts it: an early end
// comes back with its status, a program that runs on is left running.
TEST(StartWatched, ReportsAnEarlyEndAndLeavesARunningProgram) {
  ProcessOptions options;
  options.args = {HELPER_PRINT_ARGS};
  options.watchNs = 20000000000;
  options.noErrorDialogs = true;
  {
    ScopedEnv code("PRINT_ARGS_EXIT", "7");
    Result<std::optional<uint32_t>> ended = startWatched(options);
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(*ended, std::optional<uint32_t>(7));
  }
  {
    ScopedEnv sleep("PRINT_ARGS_SLEEP_MS", "3000");
    options.watchNs = 200000000;
    Result<std::optional<uint32_t>> ended = startWatched(options);
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(*ended, std::nullopt);
  }
#ifdef _WIN32
  // The loader ends it before it runs, without a dialog that would wait.
  options.args = {std::string(ZELKORA_STANDINS_DIR) + "/absent_dll_build.exe"};
  options.watchNs = 20000000000;
  Result<std::optional<uint32_t>> ended = startWatched(options);
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_EQ(*ended, std::optional<uint32_t>(0xC0000135u));
#endif
}

TEST(RunProcess, ReportsTheExitStatusAndAMissingProgram) {
  ScopedEnv code("PRINT_ARGS_EXIT", "3");
  ProcessOptions options;
  options.args = {HELPER_PRINT_ARGS};
  Result<ProcessOutput> out = runProcess(options);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "exit status 3");

  ScopedEnv path("PATH", "");
  options.args = {"zelkora-no-such-program"};
  EXPECT_FALSE(runProcess(options).ok());
  EXPECT_FALSE(startProcess(options).ok());
}
}  // namespace
