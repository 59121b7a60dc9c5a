#include "running.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>

#include "support/standins/standins.h"
#include "testutil.h"

namespace {

const char* const kClosingLine =
    "    Prism 이 켜져 있어 닫는 중... (게임이 켜져 있으면 먼저 게임을 꺼 주세요)\n";
const char* const kAskLine = "    Prism 창을 직접 닫아 주세요. 닫으면 이어서 진행해요.\n";

using Args = std::vector<std::string>;

struct RunningCase {
  const char* label;
  const char* name;
  int runningCalls;  // how many tasklist calls list the process
  const char* line;  // tasklist's line for it
  const char* err;
  const char* status;
  bool expected;
};

void PrintTo(const RunningCase& c, std::ostream* os) {
  *os << c.name << ": tasklist lists it " << c.runningCalls << " time(s) as "
      << testing::PrintToString(c.line) << ", stderr " << testing::PrintToString(c.err)
      << ", status " << c.status << " -> " << (c.expected ? "running" : "not running");
}

class RunningTest : public testing::TestWithParam<RunningCase> {};

TEST_P(RunningTest, MatchesTheNameAnywhereInTheOutput) {
  const RunningCase& c = GetParam();
  Standins standins({"tasklist.exe"});
  ScopedEnv n("STANDIN_RUNNING", std::to_string(c.runningCalls));
  ScopedEnv l("STANDIN_TASKLIST_LINE", c.line);
  ScopedEnv e("STANDIN_TASKLIST_ERR", c.err);
  ScopedEnv s("STANDIN_TASKLIST_STATUS", c.status);

  testing::internal::CaptureStdout();
  EXPECT_EQ(running(c.name), c.expected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(standins.calls("tasklist"),
            (std::vector<Args>{{"/FI", std::string("IMAGENAME eq ") + c.name, "/NH"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningTest,
    testing::Values(RunningCase{"listed", "prismlauncher.exe", 1,
                                "prismlauncher.exe             4242 Console    1    81,234 K", "",
                                "0", true},
                    RunningCase{"none", "prismlauncher.exe", 0, "", "", "0", false},
                    RunningCase{"listedInOtherCase", "prismlauncher.exe", 1,
                                "PrismLauncher.EXE  4242", "", "0", true},
                    RunningCase{"askedInOtherCase", "PRISMLAUNCHER.exe", 1,
                                "prismlauncher.exe  4242", "", "0", true},
                    RunningCase{"anywhere", "prismlauncher.exe", 1,
                                "x:\\games\\prismlauncher.exe.bak", "", "0", true},
                    RunningCase{"onlyInErrorOutput", "prismlauncher.exe", 0, "",
                                "prismlauncher.exe", "0", false},
                    RunningCase{"failingQuery", "prismlauncher.exe", 1, "prismlauncher.exe  4242",
                                "", "1", false}),
    byLabel);

TEST(Running, FalseWhenTasklistIsMissing) {
  Standins standins;
  EXPECT_FALSE(running("prismlauncher.exe"));
}

struct GuardCase {
  const char* label;
  int runningCalls;
  const char* taskkillStatus;
  std::string expectedOutput;
  size_t tasklistCalls;
  size_t taskkillCalls;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << "listed by " << c.runningCalls << " tasklist call(s), taskkill status " << c.taskkillStatus
      << " -> " << c.tasklistCalls << " tasklist, " << c.taskkillCalls << " taskkill call(s)";
}

class WaitPrismClosedTest : public testing::TestWithParam<GuardCase> {};

TEST_P(WaitPrismClosedTest, ClosesAndWaits) {
  const GuardCase& c = GetParam();
  Standins standins({"tasklist.exe", "taskkill.exe"});
  ScopedEnv n("STANDIN_RUNNING", std::to_string(c.runningCalls));
  ScopedEnv k("STANDIN_TASKKILL_STATUS", c.taskkillStatus);
  constexpr int64_t kPauseNs = 20000000;

  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  waitPrismClosed(kPauseNs);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expectedOutput);
  auto elapsed = std::chrono::steady_clock::now() - start;

  const std::vector<Args> tasklist = standins.calls("tasklist");
  EXPECT_EQ(tasklist.size(), c.tasklistCalls);
  for (const Args& args : tasklist) {
    EXPECT_EQ(args, (Args{"/FI", "IMAGENAME eq prismlauncher.exe", "/NH"}));
  }
  EXPECT_EQ(standins.calls("taskkill"),
            std::vector<Args>(c.taskkillCalls, Args{"/IM", "prismlauncher.exe"}));
  // A pause between checks, none before the first check or after the last.
  const int64_t pauses = std::max<int64_t>(0, static_cast<int64_t>(c.tasklistCalls) - 2);
  EXPECT_GE(elapsed, std::chrono::nanoseconds(pauses * kPauseNs));
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitPrismClosedTest,
                         testing::Values(GuardCase{"noneRunning", 0, "0", "", 1, 0},
                                         GuardCase{"closesAtOnce", 1, "0", kClosingLine, 2, 1},
                                         GuardCase{"taskkillFailing", 1, "128", kClosingLine, 2, 1},
                                         GuardCase{"closesBeforeTheEleventhCheck", 11, "0",
                                                   kClosingLine, 12, 1},
                                         GuardCase{"openAtTheEleventhCheck", 12, "0",
                                                   std::string(kClosingLine) + kAskLine, 13, 1},
                                         GuardCase{"staysOpenLonger", 15, "0",
                                                   std::string(kClosingLine) + kAskLine, 16, 1}),
                         byLabel);

TEST(WaitPrismClosed, ReturnsSilentlyWhenTasklistIsMissing) {
  Standins standins({"taskkill.exe"});
  ScopedEnv n("STANDIN_RUNNING", "100");
  testing::internal::CaptureStdout();
  waitPrismClosed(1000000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(standins.calls("taskkill").empty());
}

}  // namespace
