#include "digest.h"

#include <gtest/gtest.h>

#include <string>

// The test vectors of FIPS 180-2 (appendix examples) and the empty message.
TEST(Digest, PublishedTestVectors) {
  const std::string million(1000000, 'a');
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct {
    std::string input;
    const char* sha1;
    const char* sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha1Hex(c.input), c.sha1) << c.input.size() << " bytes";
    EXPECT_EQ(sha256Hex(c.input), c.sha256) << c.input.size() << " bytes";
  }
  // NUL and bytes above 0x7f are data like any other.
  EXPECT_EQ(sha1Hex(std::string("\0\xff", 2)), "aa3e5dcdd77b153f2e59bd0d8794fde33cb4e486");
}
