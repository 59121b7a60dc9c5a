#include "error.h"

#include <gtest/gtest.h>

TEST(ErrorValue, WrapsKeepingTheCauseReachable) {
  Error inner("zip: checksum error");
  Error outer = Error::wrap("런처 설치 실패: %w", inner);
  EXPECT_EQ(outer.message(), "런처 설치 실패: zip: checksum error");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "zip: checksum error");
  EXPECT_FALSE(Error::wrap("x %w", Error()));
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error::wrap("a %w b", Error("in")).message(), "a in b");
}
