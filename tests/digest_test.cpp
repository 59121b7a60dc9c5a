#include "digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"

namespace {

struct Vector {
  std::string input;
  const char* sha1;
  const char* sha256;
};

// The test vectors of FIPS 180-2 (appendix examples) and the empty message.
std::vector<Vector> publishedVectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

// The digest's text, or the error in its place, so that a failure shows.
std::string textOf(Result<std::string> digest) {
  return digest.ok() ? *digest : "error: " + digest.error().message();
}

}  // namespace

TEST(Digest, PublishedTestVectors) {
  for (const Vector& v : publishedVectors()) {
    EXPECT_EQ(textOf(sha1Hex(v.input)), v.sha1) << v.input.size() << " bytes";
    EXPECT_EQ(textOf(sha256Hex(v.input)), v.sha256) << v.input.size() << " bytes";
  }
  // NUL and bytes above 0x7f are data like any other.
  EXPECT_EQ(textOf(sha1Hex(std::string("\0\xff", 2))), "aa3e5dcdd77b153f2e59bd0d8794fde33cb4e486");
}

// Pieces that split the digest's 64-byte blocks anywhere, and empty pieces,
// give the digest of the whole, also with other digests of the same kind
// under way at the same time.
TEST(Digest, InPieces) {
  for (const Vector& v : publishedVectors()) {
    for (size_t piece : {1, 63, 64, 65, 4096 + 7}) {
      Digest sha1(DigestKind::kSha1);
      Digest sha1Whole(DigestKind::kSha1);
      Digest sha256(DigestKind::kSha256);
      for (size_t at = 0; at < v.input.size(); at += piece) {
        std::string_view part = std::string_view(v.input).substr(at, piece);
        sha1.add(part);
        sha1.add("");
        sha256.add(part);
      }
      sha1Whole.add(v.input);
      EXPECT_EQ(textOf(sha1.hex()), v.sha1) << v.input.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(textOf(sha256.hex()), v.sha256)
          << v.input.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(textOf(sha1Whole.hex()), v.sha1) << v.input.size() << " bytes";
    }
  }
}

TEST(Digest, Sha1FileOfMissingFolderEmptyAndFullFiles) {
  TempDir dir;
  spit(dir.at("empty"), "");
  spit(dir.at("full"), "abc");
  EXPECT_EQ(sha1File(dir.at("missing")), "");
  EXPECT_EQ(sha1File(dir.path()), "");
  EXPECT_EQ(sha1File(dir.at("empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1File(dir.at("full")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// sha1File reads in blocks of 256 KiB: files that end just before, on and
// after a block's end, and over several blocks, with content that differs
// from block to block, so a block lost, repeated or reordered shows.
TEST(Digest, Sha1FileAcrossBlocks) {
  TempDir dir;
  const size_t kBlock = 256 * 1024;
  for (size_t size : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 12345}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = dir.at("file-" + std::to_string(size));
    spit(path, content);
    EXPECT_EQ(sha1File(path), textOf(sha1Hex(content))) << size << " bytes";
  }
  spit(dir.at("million"), std::string(1000000, 'a'));
  EXPECT_EQ(sha1File(dir.at("million")), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}
