#include "cmdline.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testutil.h"

namespace {

struct QuoteCase {
  const char* label;
  const char* arg;
  const char* quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.arg) << " -> " << testing::PrintToString(c.quoted);
}

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Quotes) {
  EXPECT_EQ(quoteWindowsArg(GetParam().arg), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(QuoteCase{"Empty", "", "\"\""}, QuoteCase{"Plain", "plain", "plain"},
                    QuoteCase{"Blank", "a b", "\"a b\""}, QuoteCase{"Tab", "a\tb", "\"a\tb\""},
                    QuoteCase{"QuotesInBlanks", "say \"hi\"", "\"say \\\"hi\\\"\""},
                    QuoteCase{"QuoteWithoutBlank", "x\"y", "x\\\"y"},
                    QuoteCase{"TrailingBackslashBare", "C:\\dir\\", "C:\\dir\\"},
                    QuoteCase{"TrailingBackslashQuoted", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
                    QuoteCase{"BackslashesBeforeQuote", "a\\\\\"b", "a\\\\\\\\\\\"b"},
                    QuoteCase{"Hangul", "C:\\사용자\\홍길동", "C:\\사용자\\홍길동"},
                    QuoteCase{"TasklistFilter", "IMAGENAME eq prismlauncher.exe",
                              "\"IMAGENAME eq prismlauncher.exe\""}),
    byLabel);

}  // namespace

TEST(WindowsCommandLine, JoinsQuotedElementsWithSingleBlanks) {
  EXPECT_EQ(windowsCommandLine({"C:\\Program Files\\x.exe", "--updated"}),
            "\"C:\\Program Files\\x.exe\" --updated");
  EXPECT_EQ(windowsCommandLine({"tasklist", "/FI", "IMAGENAME eq prismlauncher.exe", "/NH"}),
            "tasklist /FI \"IMAGENAME eq prismlauncher.exe\" /NH");
  EXPECT_EQ(windowsCommandLine({"a", ""}), "a \"\"");
}
