#include "selfupdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <ostream>
#include <thread>
#include <utility>

#include "fs.h"
#include "paths.h"
#include "process.h"
#include "support/standins/standins.h"
#include "testutil.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kBanner = "== ZELKORA 설치/실행 ==\n";
const std::string kChecking = "런처 새 버전 확인 중...\n";
const std::string kReplacing = "런처를 새 버전으로 바꾸는 중...\n";
const std::string kStep1 = "[1/4] 런처(Prism Launcher) 내려받는 중...\n";
const std::string kPrompt = "엔터를 누르면 닫힙니다.\n";
const std::string kNotOurs = "    (주의) 새 버전이 이 프로그램이 아니어서 받지 않았습니다\n";
constexpr size_t kFloor = 1048576;

const std::string& programBytes() {
  static const std::string bytes = slurp(ZELKORA_SELFUPDATE_PROGRAM);
  return bytes;
}

#ifdef _WIN32
const char* const kStandinBuild = "new_build.exe";
#else
const char* const kStandinBuild = "new_build.sh";
#endif

// `build` padded with a comment (past the end of the image, for a Windows
// program) to `size` bytes.
std::string padded(std::string build, size_t size) {
  build.append(size - build.size() - 1, '#');
  build.push_back('\n');
  return build;
}

// The recording stand-in build.
std::string scriptBuild(size_t size) {
  return padded(slurp(Standins::source(kStandinBuild)), size);
}

// A build that passes as a program of this machine but that the system
// cannot start: a DLL it imports is nowhere (Windows ends it with a loader
// status), or its interpreter is missing (the start itself fails).
std::string unstartableBuild() {
#ifdef _WIN32
  return padded(slurp(Standins::source("absent_dll_build.exe")), kFloor);
#else
  return padded(
      "#!/nonexistent/zelkora-interpreter\n"
      "# ZELKORA-Build: OriginalFilename=ZELKORA-Setup.exe; ProductName=ZELKORA\n",
      kFloor);
#endif
}

// A whole program of this machine that is not a build of ours.
std::string foreignProgram() {
  return padded(slurp(HELPER_PRINT_ARGS), kFloor + 4096);
}

// The program's own bytes with another OriginalFilename, as a version block
// (UTF-16) or the marker line spells it.
std::string anotherOriginalFilename() {
  std::string bytes = programBytes();
  const std::string from = "ZELKORA-Setup.exe", to = "ZELKORA-Other.exe";
  auto wide = [](const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
  };
  size_t replaced = 0;
  for (const auto& [a, b] : {std::pair{wide("OriginalFilename") + std::string(2, '\0') + wide(from),
                                       wide("OriginalFilename") + std::string(2, '\0') + wide(to)},
                             std::pair{"OriginalFilename=" + from, "OriginalFilename=" + to}}) {
    for (size_t at = bytes.find(a); at != std::string::npos; at = bytes.find(a, at + 1)) {
      bytes.replace(at, a.size(), b);
      replaced++;
    }
  }
  EXPECT_GT(replaced, 0u);
  return bytes;
}

// The program's own bytes with the machine in its header changed.
std::string forAnotherMachine() {
  std::string bytes = programBytes();
  if (bytes.rfind("MZ", 0) == 0) {
    size_t nt = static_cast<unsigned char>(bytes[0x3c]) | static_cast<unsigned char>(bytes[0x3d])
                                                              << 8;
    bytes[nt + 4] = '\x4c';  // i386
    bytes[nt + 5] = '\x01';
  } else {
    bytes[18] = static_cast<char>(183);  // AArch64
  }
  return bytes;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

struct ProgramRun {
  uint32_t status = 0;
  std::string out;
};

// The program built with the loopback update address, installed in
// LOCALAPPDATA\BrambleHolt, and the server that publishes its builds.
class SelfUpdateTest : public testing::Test {
 protected:
  SelfUpdateTest()
      : root_(fs::canonical(tmp_.native()).string()),
        base_(root_ + "/local/BrambleHolt"),
        installed_(base_ + "/BrambleHolt.exe"),
        previous_(base_ + "/BrambleHolt.old.exe"),
        localAppData_("LOCALAPPDATA", root_ + "/local"),
        userProfile_("USERPROFILE", root_ + "/home"),
        server_(ZELKORA_TEST_PORT) {
    fs::create_directories(base_);
  }

  void install(const std::string& bytes) {
    spit(installed_, bytes);
    fs::permissions(installed_, fs::perms::owner_all);
  }

  void publish(const std::string& bytes) {
    server_.addFile("build", bytes);
    server_.setRoutes(R"({"/download/ZELKORA-Setup.exe": {"body_file": "build"}})");
  }

  size_t fetches() const { return count(server_.requestLog(), "/download/ZELKORA-Setup.exe"); }

  // Standard input at its end, as a fatal error display needs to finish.
  ProgramRun run(const std::string& program, std::vector<std::string> args = {}) {
    ProcessOptions options;
    options.args = {program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.out = Stdio::Capture;
    options.err = Stdio::Capture;
    Result<SpawnResult> result = spawnProcess(program, options, true);
    EXPECT_TRUE(result.ok()) << result.error().message();
    if (!result.ok()) return {};
    EXPECT_EQ(result->output.err, "");
    return {result->exitStatus, result->output.out};
  }

  TempDir tmp_;
  std::string root_;
  std::string base_;
  std::string installed_;
  std::string previous_;
  ScopedEnv localAppData_;
  ScopedEnv userProfile_;
  Standins standins_;  // an empty PATH; the log folder of the stand-in build
  TestServer server_;
};

struct DeclineCase {
  const char* label;
  std::string (*answer)();  // nullptr: no route, the fetch fails
  bool notOurs = false;     // a whole program, but not a build of this one
};

void PrintTo(const DeclineCase& c, std::ostream* os) {
  *os << c.label;
}

class SelfUpdateDeclineTest : public SelfUpdateTest,
                              public testing::WithParamInterface<DeclineCase> {};

TEST_P(SelfUpdateDeclineTest, OnlyTheCheckingLineAndTheRunGoesOn) {
  install(programBytes());
  if (GetParam().answer) publish(GetParam().answer());

  ProgramRun r = run(installed_);

  const std::string declined = GetParam().notOurs ? kNotOurs : "";
  EXPECT_EQ(r.out.rfind(kBanner + kChecking + declined + kStep1, 0), 0u) << r.out;
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(slurp(installed_), programBytes());
  EXPECT_FALSE(pathExists(previous_));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelfUpdateDeclineTest,
    testing::Values(DeclineCase{"belowTheFloor", [] { return scriptBuild(kFloor - 1); }},
                    DeclineCase{"identical", [] { return programBytes(); }},
                    DeclineCase{"fetchFails", nullptr},
                    // Not programs of this machine, all past the floor.
                    DeclineCase{"cutAtTheFloor", [] { return programBytes().substr(0, kFloor); }},
                    DeclineCase{"cutOneByteShort",
                                [] {
                                  const std::string& b = programBytes();
                                  return b.substr(0, b.size() - 1);
                                }},
                    DeclineCase{"htmlPage",
                                [] {
                                  return padded(
                                      "<!DOCTYPE html>\n<html><body>"
                                      "quota exceeded</body></html>\n<!--",
                                      kFloor + 4096);
                                }},
                    DeclineCase{"zeros", [] { return std::string(kFloor, '\0'); }},
                    DeclineCase{"anotherMachine", forAnotherMachine},
                    // Whole programs, not builds of ours.
                    DeclineCase{"foreignProgram", foreignProgram, true},
                    DeclineCase{"anotherOriginalFilename", anotherOriginalFilename, true}),
    byLabel);

struct HandOverCase {
  const char* exitStatus;
  std::string lastLines;
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
  *os << "the new build exits with " << c.exitStatus;
}

class SelfUpdateHandOverTest : public SelfUpdateTest,
                               public testing::WithParamInterface<HandOverCase> {};

TEST_P(SelfUpdateHandOverTest, InstallsAndRunsABuildAtTheFloor) {
  install(programBytes());
  const std::string build = scriptBuild(kFloor);
  publish(build);
  ScopedEnv status("NEW_BUILD_STATUS", GetParam().exitStatus);

  ProgramRun r = run(installed_);

  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.out, kBanner + kChecking + kReplacing + GetParam().lastLines);
  EXPECT_EQ(slurp(installed_), build);
  EXPECT_EQ(slurp(previous_), programBytes());
  EXPECT_FALSE(pathExists(base_ + "/BrambleHolt.new.exe"));
  EXPECT_EQ(standins_.recorded("new_build.args"), "--updated\n");
#ifdef _WIN32
  EXPECT_EQ(standins_.recorded("new_build.cwd"), cleanPath(base_) + "\n");
#else
  EXPECT_EQ(standins_.recorded("new_build.cwd"), base_ + "\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(ExitStatus, SelfUpdateHandOverTest,
                         testing::Values(HandOverCase{"0", ""},
                                         HandOverCase{"7", "새 런처 실행 실패: exit status 7\n"}),
                         [](const testing::TestParamInfo<HandOverCase>& info) {
                           return std::string("NewBuildExits") + info.param.exitStatus;
                         });

#ifdef _WIN32
// A crash on its way out (0xC0000005) comes after the copy ran, and may have
// started Prism: it stays, and this run ends, or Prism would start twice.
INSTANTIATE_TEST_SUITE_P(
    Crash, SelfUpdateHandOverTest,
    testing::Values(HandOverCase{"-1073741819", "새 런처 실행 실패: exit status 0xc0000005\n"}),
    [](const testing::TestParamInfo<HandOverCase>&) { return std::string("NewBuildCrashes"); });
#endif

// The running build knows itself without reading its own file: a copy whose
// version block was changed on the disk still takes a build of this program.
TEST_F(SelfUpdateTest, TheRunningBuildsIdentityIsCompiledIn) {
  install(anotherOriginalFilename());
  const std::string build = scriptBuild(kFloor);
  publish(build);

  ProgramRun r = run(installed_);

  EXPECT_EQ(r.out, kBanner + kChecking + kReplacing) << r.out;
  EXPECT_EQ(slurp(installed_), build);
}

// The previous copy goes back in place and this run goes on, so that the
// shortcut keeps starting a program.
TEST_F(SelfUpdateTest, ANewCopyThatCannotRunIsPutBack) {
  install(programBytes());
  publish(unstartableBuild());

  ProgramRun r = run(installed_);

  const std::string failed = kBanner + kChecking + kReplacing + "새 런처 실행 실패: ";
  ASSERT_EQ(r.out.rfind(failed, 0), 0u) << r.out;
  const std::string rest = r.out.substr(failed.size());
#ifdef _WIN32
  EXPECT_EQ(rest.rfind("exit status 0xc0000135\n" + kStep1, 0), 0u) << r.out;
  EXPECT_EQ(standins_.calls("absent_dll_build").size(), 0u);
#else
  EXPECT_EQ(rest.rfind("fork/exec ", 0), 0u) << r.out;
  EXPECT_NE(rest.find("\n" + kStep1), std::string::npos) << r.out;
#endif
  EXPECT_EQ(count(r.out, kBanner), 1u);
  EXPECT_EQ(slurp(installed_), programBytes());
  EXPECT_FALSE(pathExists(previous_));
  EXPECT_FALSE(pathExists(base_ + "/BrambleHolt.new.exe"));
  EXPECT_EQ(fetches(), 1u);
}

// The same build would come back at every start, and be put back again:
// it is remembered by its digest, tried again an hour later, then daily.
TEST_F(SelfUpdateTest, APutBackBuildIsNotSwappedInAgainBeforeItsTime) {
  install(programBytes());
  publish(unstartableBuild());
  ASSERT_NE(run(installed_).out.find(kReplacing), std::string::npos);

  ProgramRun r = run(installed_);
  EXPECT_EQ(r.out.rfind(kBanner + kChecking +
                            "    (주의) 새 버전이 이 PC에서 실행되지 않아 지금 버전을 씁니다. "
                            "1시간 뒤에 다시 해 봅니다.\n" +
                            kStep1,
                        0),
            0u)
      << r.out;
  EXPECT_EQ(slurp(installed_), programBytes());

  // An hour later it is tried once more; a different build at once.
  const std::string state = base_ + "/zelkora-failures.txt";
  std::string line = slurp(state);
  const size_t at = line.find('\t', line.find('\t') + 1) + 1;
  const size_t end = line.find('\t', at);
  line.replace(at, end - at, std::to_string(std::stoll(line.substr(at, end - at)) - 3600));
  spit(state, line);
  EXPECT_NE(run(installed_).out.find(kReplacing), std::string::npos);
  EXPECT_NE(run(installed_).out.find("1일 뒤에 다시 해 봅니다."), std::string::npos);
  publish(unstartableBuild() + "another build");
  EXPECT_NE(run(installed_).out.find(kReplacing), std::string::npos);
  EXPECT_EQ(fetches(), 5u);
}

// Every fetch would answer a build that differs from the running one.
TEST_F(SelfUpdateTest, NewCopyRunsOnceAndItsFatalErrorIsReported) {
  install(programBytes());
  const std::string build = programBytes() + std::string(4096, '\0');
  publish(build);

  ProgramRun r = run(installed_);

  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.out.rfind(kBanner + kChecking + kReplacing + kBanner + kStep1 + "\n오류: ", 0), 0u)
      << r.out;
  const std::string tail = kPrompt + "새 런처 실행 실패: exit status 1\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(count(r.out, kChecking), 1u);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(slurp(installed_), build);
}

struct ArgsCase {
  const char* label;
  std::vector<std::string> args;
  bool checks;
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.args) << (c.checks ? " -> checks" : " -> no check");
}

class SelfUpdateArgsTest : public SelfUpdateTest, public testing::WithParamInterface<ArgsCase> {};

TEST_P(SelfUpdateArgsTest, UpdatedAnywhereTurnsTheCheckOff) {
  install(programBytes());
  spit(previous_, "left by a hand-over");
  publish(programBytes());

  ProgramRun r = run(installed_, GetParam().args);

  EXPECT_EQ(r.out.rfind(kBanner + (GetParam().checks ? kChecking : "") + kStep1, 0), 0u) << r.out;
  EXPECT_EQ(fetches(), GetParam().checks ? 1u : 0u);
  EXPECT_FALSE(pathExists(previous_));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateArgsTest,
                         testing::Values(ArgsCase{"alone", {"--updated"}, false},
                                         ArgsCase{"amongOthers", {"-a", "--updated", "b"}, false},
                                         ArgsCase{"otherLetterCase", {"--UPDATED"}, true},
                                         ArgsCase{"longer", {"--updated=1"}, true}),
                         byLabel);

TEST_F(SelfUpdateTest, RunFromElsewhereDoesNotCheckAndPlacesItself) {
  install("an older build");
  spit(previous_, "left by a hand-over");
  publish(scriptBuild(kFloor));

  ProgramRun r = run(ZELKORA_SELFUPDATE_PROGRAM);

  EXPECT_EQ(r.out.rfind(kBanner + kStep1, 0), 0u) << r.out;
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(slurp(installed_), programBytes());
  EXPECT_FALSE(pathExists(previous_));
}

TEST_F(SelfUpdateTest, PathsDifferingInLetterCaseAreTheInstalledCopy) {
  install(programBytes());
  publish(programBytes());
#ifndef _WIN32
  // Windows' file systems ignore letter case themselves.
  fs::create_directory_symlink(root_ + "/local", root_ + "/LOCAL");
#endif
  ScopedEnv otherCase("LOCALAPPDATA", root_ + "/LOCAL");

  ProgramRun r = run(installed_);

  EXPECT_EQ(r.out.rfind(kBanner + kChecking + kStep1, 0), 0u) << r.out;
  EXPECT_EQ(fetches(), 1u);
}

struct BlockedCase {
  const char* label;
  const char* blocked;  // a folder in the way of this name
  bool reported = false;
};

void PrintTo(const BlockedCase& c, std::ostream* os) {
  *os << "a folder named " << c.blocked;
}

class SelfUpdateBlockedTest : public SelfUpdateTest,
                              public testing::WithParamInterface<BlockedCase> {};

TEST_P(SelfUpdateBlockedTest, FailedSwapLeavesTheInstalledCopyAndTheRunGoesOn) {
  install(programBytes());
  spit(base_ + "/" + GetParam().blocked + "/keep", "");
  publish(scriptBuild(kFloor));

  ProgramRun r = run(installed_);

  const std::string notSwapped = "    (주의) 이번에는 새 버전으로 바꾸지 않았습니다: rename ";
  EXPECT_EQ(r.out.rfind(
                kBanner + kChecking + kReplacing + (GetParam().reported ? notSwapped : kStep1), 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(kStep1), std::string::npos) << r.out;
  EXPECT_EQ(slurp(installed_), programBytes());
  EXPECT_FALSE(fs::is_regular_file(base_ + "/BrambleHolt.new.exe"));
  EXPECT_FALSE(fs::is_regular_file(previous_));
  EXPECT_EQ(standins_.recorded("new_build.args"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateBlockedTest,
                         testing::Values(BlockedCase{"writingTheNewBuild", "BrambleHolt.new.exe"},
                                         BlockedCase{"renamingTheInstalledCopy",
                                                     "BrambleHolt.old.exe", true}),
                         byLabel);

const std::string kScanning = "백신 프로그램이 새 버전을 검사하는 중입니다…\n";
const std::string kScanningRunning = "백신 프로그램이 지금 버전을 검사하는 중입니다…\n";
const std::string kScanNotDone =
    "    (주의) 백신 검사가 끝나지 않아 이번에는 새 버전으로 바꾸지 않았습니다.\n";

// The swap through the file fault seam. A scanner that holds the new build
// is waited out before the installed copy moves, with a line saying so; one
// that holds it for good declines the update, the installed copy never
// moved. A rename in that fails puts the running build back, by rename or
// by write.
TEST(SwapInBuild, WaitsBeforeTheInstalledCopyMovesAndPutsTheRunningBuildBack) {
  enum Hold { Free, HeldAWhile, HeldForGood, Refused };
  struct Case {
    const char* label;
    Hold hold;
    FileFault renameIn, previousBack;
    bool swapped;
    std::string lines;
    Hold installedHold = Free;  // the first rename, of the running build
  } cases[] = {
      {"the running build held for a while", Free, FileFault::None, FileFault::None, true,
       kScanningRunning, HeldAWhile},
      {"the running build held for good", Free, FileFault::None, FileFault::None, false,
       kScanningRunning + kScanNotDone, HeldForGood},
      {"the running build refused", Free, FileFault::None, FileFault::None, false,
       "    (주의) 이번에는 새 버전으로 바꾸지 않았습니다: open {previous}: a fault of the test\n",
       Refused},
      {"free", Free, FileFault::None, FileFault::None, true, ""},
      {"held for a while", HeldAWhile, FileFault::None, FileFault::None, true, kScanning},
      {"held for good", HeldForGood, FileFault::None, FileFault::None, false,
       kScanning + kScanNotDone},
      {"refused", Refused, FileFault::None, FileFault::None, false, ""},
      {"the rename in refused", Free, FileFault::Fails, FileFault::None, false, ""},
      {"refused, the rename back held for a while", Free, FileFault::Fails, FileFault::InUse, false,
       ""},
      {"refused, the rename back refused too", Free, FileFault::Fails, FileFault::Fails, false, ""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string installed = tmp.at("BrambleHolt.exe"),
                      previous = tmp.at("BrambleHolt.old.exe"),
                      fresh = tmp.at("BrambleHolt.new.exe");
    spit(tmp.native() + "/BrambleHolt.exe", "running");
    int holds = 0, backs = 0, firsts = 0;
    bool installedMissingWhileHeld = false;
    setFileFaultSeam([&](const std::string& from, const std::string& to) {
      if (from == fresh && to.empty()) {
        installedMissingWhileHeld |= !pathExists(tmp.native() + "/BrambleHolt.exe");
        holds++;
        if (c.hold == Refused) return FileFault::Fails;
        if (c.hold == HeldForGood || (c.hold == HeldAWhile && holds <= 3)) return FileFault::InUse;
        return FileFault::None;
      }
      if (from == fresh) return c.renameIn;
      if (from == installed && to == previous) {
        firsts++;
        if (c.installedHold == Refused) return FileFault::Fails;
        if (c.installedHold == HeldForGood || (c.installedHold == HeldAWhile && firsts <= 3)) {
          return FileFault::InUse;
        }
      }
      if (from == previous) {
        // A file in use is let go after three attempts.
        return c.previousBack == FileFault::InUse && ++backs > 3 ? FileFault::None : c.previousBack;
      }
      return FileFault::None;
    });
    testing::internal::CaptureStdout();
    const bool swapped = swapInBuild(installed, previous, fresh, "new", "running");
    const std::string lines = testing::internal::GetCapturedStdout();
    setFileFaultSeam(nullptr);

    EXPECT_EQ(swapped, c.swapped) << c.label;
    std::string expected = c.lines;
    if (size_t at = expected.find("{previous}"); at != std::string::npos) {
      expected.replace(at, 10, previous);
    }
    EXPECT_EQ(lines, expected) << c.label;
    EXPECT_FALSE(installedMissingWhileHeld) << c.label;
    EXPECT_EQ(slurp(tmp.native() + "/BrambleHolt.exe"), c.swapped ? "new" : "running") << c.label;
    EXPECT_FALSE(pathExists(tmp.native() + "/BrambleHolt.new.exe")) << c.label;
    if (c.hold != Free) {
      EXPECT_EQ(pathExists(tmp.native() + "/BrambleHolt.old.exe"), c.swapped) << c.label;
    }
  }
}

#ifdef _WIN32
// As V3, 알약 or Defender hold a program just written: open without delete
// sharing, here for three seconds. The installed copy stays in place all
// that time, and is missing only for the instant of the two renames.
TEST(SwapInBuild, AScannerHoldingTheNewBuildNeverLeavesTheShortcutWithoutItsTarget) {
  TempDir tmp;
  const std::string installed = tmp.at("BrambleHolt.exe"), fresh = tmp.at("BrambleHolt.new.exe");
  spit(tmp.native() + "/BrambleHolt.exe", "running");
  std::thread release;
  // The seam only lets the scanner in at the first hold; the hold itself is
  // the real one, refused by the real sharing rules.
  setFileFaultSeam([&](const std::string& from, const std::string& to) {
    if (from == fresh && to.empty() && !release.joinable()) {
      HANDLE scanner = CreateFileW(
          std::filesystem::path(tmp.native() + "/BrambleHolt.new.exe").wstring().c_str(),
          GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(scanner, INVALID_HANDLE_VALUE);
      release = std::thread([scanner] {
        Sleep(3000);
        CloseHandle(scanner);
      });
    }
    return FileFault::None;
  });
  std::atomic<bool> done{false};
  std::atomic<int64_t> longestMissingMs{0};
  std::thread watcher([&] {
    const std::wstring target = std::filesystem::path(tmp.native() + "/BrambleHolt.exe").wstring();
    ULONGLONG missingSince = 0;
    while (!done) {
      const bool present = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
      const ULONGLONG now = GetTickCount64();
      if (!present && missingSince == 0) missingSince = now;
      if (present && missingSince != 0) {
        longestMissingMs = std::max<int64_t>(longestMissingMs, now - missingSince);
        missingSince = 0;
      }
      Sleep(1);
    }
  });
  testing::internal::CaptureStdout();
  const bool swapped =
      swapInBuild(installed, tmp.at("BrambleHolt.old.exe"), fresh, "new", "running");
  const std::string lines = testing::internal::GetCapturedStdout();
  done = true;
  watcher.join();
  setFileFaultSeam(nullptr);
  if (release.joinable()) release.join();

  EXPECT_TRUE(swapped);
  EXPECT_EQ(lines, kScanning);
  // Two renames take well under a tenth of a second, even under Wine; the
  // scanner held the new build for three.
  EXPECT_LT(longestMissingMs, 1000);
  EXPECT_EQ(slurp(tmp.native() + "/BrambleHolt.exe"), "new");
  EXPECT_EQ(slurp(tmp.native() + "/BrambleHolt.old.exe"), "running");
}
#endif

TEST(SelfUpdate, WithoutAnUpdateAddressOnlyRemovesThePreviousCopy) {
  TempDir tmp;
  spit(tmp.at("BrambleHolt.old.exe"), "left by a hand-over");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(selfUpdate(Config{}, tmp.path(), {"ZELKORA-Setup"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(pathExists(tmp.at("BrambleHolt.old.exe")));
}

}  // namespace
