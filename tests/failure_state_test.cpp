#include "failure_state.h"

#include <gtest/gtest.h>

#include "fs.h"
#include "testutil.h"

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

struct RetryCase {
  const char* label;
  int tries;
  int64_t since;  // seconds from the failure to now
  bool retry;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << c.label;
}

class FailureRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(FailureRetry, WaitsAnHourThenADay) {
  const RetryCase& c = GetParam();
  const Failure failure{"https://x/p.zip", "sha256:ab", "platforms\\qwindows.dll", 1000000,
                        c.tries};
  EXPECT_EQ(mayRetry(failure, failure.at + c.since), c.retry);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureRetry,
                         testing::Values(RetryCase{"FirstWithinTheHour", 1, kHour - 1, false},
                                         RetryCase{"FirstAfterTheHour", 1, kHour, true},
                                         RetryCase{"SecondAfterAnHour", 2, kHour, false},
                                         RetryCase{"SecondAfterADay", 2, kDay, true},
                                         RetryCase{"ClockWentBack", 3, -kHour, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FailureState, CountsTriesOfTheSameDownloadOnly) {
  const Failure first = failedAgain(std::nullopt, "https://x/a.zip", "sha256:aa", "", 10);
  EXPECT_EQ(first.tries, 1);
  const Failure second = failedAgain(first, "https://x/a.zip", "sha256:aa", "qt.conf", 20);
  EXPECT_EQ(second, (Failure{"https://x/a.zip", "sha256:aa", "qt.conf", 20, 2}));
  // A newer release is a download of its own.
  EXPECT_EQ(failedAgain(second, "https://x/b.zip", "sha256:bb", "", 30).tries, 1);
}

// Each kind is kept and forgotten alone; a state file that was edited by
// hand or cut short is read as far as it holds whole lines.
TEST(FailureState, KeepsEachKindApart) {
  TempDir dir;
  const Failure launcher{"https://x/p.zip", "sha256:ab", "jars\\NewLaunch.jar", 1700000000, 2};
  const Failure program{"https://host/ZELKORA-Setup.exe", "cd01", "", 1700000100, 1};
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Launcher), std::nullopt);
  ASSERT_EQ(writeFailure(dir.path(), FailureKind::Launcher, launcher).message(), "");
  ASSERT_EQ(writeFailure(dir.path(), FailureKind::Program, program).message(), "");
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Launcher), launcher);
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Program), program);

  ASSERT_EQ(writeFailure(dir.path(), FailureKind::Launcher, std::nullopt).message(), "");
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Launcher), std::nullopt);
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Program), program);
  ASSERT_EQ(writeFailure(dir.path(), FailureKind::Program, std::nullopt).message(), "");
  EXPECT_FALSE(fileInfo(dir.at("zelkora-failures.txt")).ok());

  spit(dir.at("zelkora-failures.txt"),
       "launcher\tx\t1\td\tr\tf\r\nprogram\t1\t5\td\thttps://host/a.exe\t\r\nlauncher\t1");
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Launcher), std::nullopt);
  EXPECT_EQ(readFailure(dir.path(), FailureKind::Program),
            (Failure{"https://host/a.exe", "d", "", 5, 1}));
}

}  // namespace
