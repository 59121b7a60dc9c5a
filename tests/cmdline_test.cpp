#include "cmdline.h"

#include <gtest/gtest.h>

struct QuoteCase {
  const char* arg;
  const char* quoted;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Quotes) {
  EXPECT_EQ(quoteWindowsArg(GetParam().arg), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTest,
                         testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"plain", "plain"},
                                         QuoteCase{"a b", "\"a b\""}, QuoteCase{"a\tb", "\"a\tb\""},
                                         QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                                         QuoteCase{"x\"y", "x\\\"y"},
                                         QuoteCase{"C:\\dir\\", "C:\\dir\\"},
                                         QuoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""},
                                         QuoteCase{"a\\\\\"b", "a\\\\\\\\\\\"b"},
                                         QuoteCase{"C:\\사용자\\홍길동", "C:\\사용자\\홍길동"},
                                         QuoteCase{"IMAGENAME eq prismlauncher.exe",
                                                   "\"IMAGENAME eq prismlauncher.exe\""}),
                         [](const testing::TestParamInfo<QuoteTest::ParamType>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(WindowsCommandLine, JoinsQuotedElementsWithSingleBlanks) {
  EXPECT_EQ(windowsCommandLine({"C:\\Program Files\\x.exe", "--updated"}),
            "\"C:\\Program Files\\x.exe\" --updated");
  EXPECT_EQ(windowsCommandLine({"tasklist", "/FI", "IMAGENAME eq prismlauncher.exe", "/NH"}),
            "tasklist /FI \"IMAGENAME eq prismlauncher.exe\" /NH");
  EXPECT_EQ(windowsCommandLine({"a", ""}), "a \"\"");
}
