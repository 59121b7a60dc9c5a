#include "process.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "paths.h"
#include "testutil.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
// comes back with its status, a program that runs on without a sign of
// being past loading is left running when the watch runs out, and one that
// cannot be started gives the system's reason.
TEST(StartWatched, ReportsAnEarlyEndATimeOutAndAFailedStart) {
  ProcessOptions options;
  options.args = {HELPER_PRINT_ARGS};
  options.watchNs = 20000000000;
  options.noErrorDialogs = true;
  {
    ScopedEnv code("PRINT_ARGS_EXIT", "7");
    Result<Watched> watched = startWatched(options);
    ASSERT_TRUE(watched.ok()) << watched.error().message();
    EXPECT_EQ(watched->end, WatchEnd::Exited);
    EXPECT_EQ(watched->exitStatus, 7u);
  }
  {
    ScopedEnv sleep("PRINT_ARGS_SLEEP_MS", "3000");
    options.watchNs = 200000000;
    Result<Watched> watched = startWatched(options);
    ASSERT_TRUE(watched.ok()) << watched.error().message();
    EXPECT_EQ(watched->end, WatchEnd::TimedOut);
  }
  TempDir dir;
  spit(dir.native() + "/not_a_program.exe", "neither a program nor a script\n");
  options.args = {dir.at("not_a_program.exe")};
  Result<Watched> refused = startWatched(options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("fork/exec " + dir.at("not_a_program.exe") + ": ", 0),
            0u)
      << refused.error().message();
}

TEST(LoaderVerdict, NamesTheLoadersStatusesOnly) {
  EXPECT_EQ(loaderVerdict(0xC0000135u), LoaderVerdict::MissingModule);
  EXPECT_EQ(loaderVerdict(0xC000007Bu), LoaderVerdict::BadImage);
  EXPECT_EQ(loaderVerdict(0xC0000139u), LoaderVerdict::BadImage);
  for (uint32_t other : {0u, 1u, 0xC0000005u, 0xC0000142u}) {
    EXPECT_EQ(loaderVerdict(other), LoaderVerdict::None) << other;
  }
}

#ifdef _WIN32
// The loader ends it before it runs, without a dialog that would wait; one
// that makes a window and waits for input is past loading at once, long
// before the watch runs out.
TEST(StartWatched, TellsTheLoadersVerdictFromAProgramPastLoading) {
  ProcessOptions options;
  options.watchNs = 20000000000;
  options.noErrorDialogs = true;
  options.args = {std::string(ZELKORA_STANDINS_DIR) + "/absent_dll_build.exe"};
  Result<Watched> watched = startWatched(options);
  ASSERT_TRUE(watched.ok()) << watched.error().message();
  EXPECT_EQ(watched->end, WatchEnd::Exited);
  EXPECT_EQ(loaderVerdict(watched->exitStatus), LoaderVerdict::MissingModule);

  // It ends on its own a while after the test; the DLL it imports is put
  // beside it.
  TempDir dir;
  const std::string standins = ZELKORA_STANDINS_DIR;
  spit(dir.native() + "/window_launcher.exe", slurp(standins + "/window_launcher.exe"));
  spit(dir.native() + "/zelkora_found.dll", slurp(standins + "/../found_dlls/zelkora_found.dll"));
  ScopedEnv stay("WINDOW_LAUNCHER_MS", "10000");
  ScopedEnv log("STANDIN_LAUNCH_LOG", dir.native() + "/launch.log");
  options.args = {dir.at("window_launcher.exe")};
  watched = startWatched(options);
  ASSERT_TRUE(watched.ok()) << watched.error().message();
  EXPECT_EQ(watched->end, WatchEnd::PastLoading);
}

// Wine does not pass the error mode on to a child, so the mode that the
// start gives is read here: the loader's dialog off, added to the program's
// own mode, the crash dialogs left on; and ours is as before once started.
TEST(StartWatched, TurnsOffOnlyTheLoadersDialog) {
  const UINT before = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  ProcessOptions options;
  options.args = {HELPER_PRINT_ARGS};
  EXPECT_EQ(childErrorMode(options), static_cast<uint32_t>(SEM_NOOPENFILEERRORBOX));
  options.noErrorDialogs = true;
  EXPECT_EQ(childErrorMode(options),
            static_cast<uint32_t>(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS));
  options.watchNs = 20000000000;
  Result<Watched> watched = startWatched(options);
  ASSERT_TRUE(watched.ok()) << watched.error().message();
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOOPENFILEERRORBOX));
  SetErrorMode(before);
}
#endif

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
