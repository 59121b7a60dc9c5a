#include "codepage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testutil.h"

namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << testing::PrintToString(c.bytes) << (c.valid ? " valid" : " invalid");
}

class IsValidUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(IsValidUtf8Test, Decides) {
  EXPECT_EQ(isValidUtf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsValidUtf8Test,
    testing::Values(
        Utf8Case{"empty", "", true}, Utf8Case{"ascii", "C:\\Users\\kim\\Desktop\r\n", true},
        Utf8Case{"hangul", "C:\\Users\\홍길동\\바탕 화면", true},
        Utf8Case{"everyLength", "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88", true},
        Utf8Case{"highestCodePoint", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"lastBeforeSurrogates", "\xED\x9F\xBF", true},
        Utf8Case{"firstAfterSurrogates", "\xEE\x80\x80", true},
        // What PowerShell writes under code page 949 for C:\Users\홍길동.
        Utf8Case{"cp949Hangul", "C:\\Users\\\xC8\xAB\xB1\xE6\xB5\xBF", false},
        Utf8Case{"cp949Crlf", "\xB9\xD9\xC5\xC1 \xC8\xAD\xB8\xE9\r\n", false},
        Utf8Case{"loneContinuation", "a\x80", false}, Utf8Case{"overlongTwo", "\xC0\xAF", false},
        Utf8Case{"overlongTwoHighest", "\xC1\xBF", false},
        Utf8Case{"overlongThree", "\xE0\x9F\xBF", false},
        Utf8Case{"overlongFour", "\xF0\x8F\xBF\xBF", false},
        Utf8Case{"surrogate", "\xED\xA0\x80", false},
        Utf8Case{"aboveHighest", "\xF4\x90\x80\x80", false},
        Utf8Case{"leadF5", "\xF5\x80\x80\x80", false}, Utf8Case{"leadFF", "\xFF", false},
        Utf8Case{"truncatedAtEnd", "ab\xE2\x82", false},
        Utf8Case{"truncatedBeforeAscii", "\xE2\x82z", false},
        Utf8Case{"badThirdByte", "\xF0\x90\x8D\xC8", false},
        Utf8Case{"nulInside", std::string("a\0b", 3), true}),
    byLabel);

}  // namespace
