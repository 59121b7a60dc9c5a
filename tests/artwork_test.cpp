// The compiled-in appearance tree and icon, checked as the launcher and
// Windows will read them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.h"
#include "testutil.h"

namespace {

uint32_t be32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

uint32_t le(std::string_view d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[at + i]);
  return v;
}

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
};

// The PNG signature and the IHDR chunk, which must come first.
::testing::AssertionResult readPng(std::string_view d, PngHeader& h) {
  static const std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (d.size() < 33 || d.substr(0, 8) != kSignature) {
    return ::testing::AssertionFailure() << "no PNG signature";
  }
  if (be32(d, 8) != 13 || d.substr(12, 4) != "IHDR") {
    return ::testing::AssertionFailure() << "IHDR is not the first chunk";
  }
  h.width = be32(d, 16);
  h.height = be32(d, 20);
  h.bitDepth = static_cast<unsigned char>(d[24]);
  h.colorType = static_cast<unsigned char>(d[25]);
  if (d.substr(d.size() - 12, 12) != std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12)) {
    return ::testing::AssertionFailure() << "no IEND chunk at the end";
  }
  return ::testing::AssertionSuccess();
}

constexpr int kRgb = 2;
constexpr int kRgba = 6;

std::string_view treeFile(std::string_view path) {
  for (const EmbeddedEntry& e : prismFiles()) {
    if (e.path == path && !e.isDir) return e.data;
  }
  ADD_FAILURE() << "not in the tree: " << path;
  return {};
}

TEST(AppearanceTree, HoldsTheFoldersAndFilesInWalkOrder) {
  std::vector<std::string> walked;
  for (const EmbeddedEntry& e : prismFiles()) {
    walked.push_back(std::string(e.path) + (e.isDir ? "/" : ""));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{
                        "prism/",
                        "prism/catpacks/",
                        "prism/catpacks/brambleholt/",
                        "prism/catpacks/brambleholt/bramble.png",
                        "prism/catpacks/brambleholt/catpack.json",
                        "prism/icons/",
                        "prism/icons/brambleholt.png",
                        "prism/themes/",
                        "prism/themes/brambleholt/",
                        "prism/themes/brambleholt/theme.json",
                        "prism/themes/brambleholt/themeStyle.css",
                    }));
}

TEST(AppearanceTree, ThemeDescription) {
  std::string_view theme = treeFile("prism/themes/brambleholt/theme.json");
  ASSERT_EQ(theme.size(), 510u);
  EXPECT_EQ(theme.back(), '}');
  auto doc = nlohmann::ordered_json::parse(theme);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "widgets", "qssFilePath", "colors"}));
  EXPECT_EQ(doc["name"], "ZELKORA");
  EXPECT_EQ(doc["widgets"], "Fusion");
  // The style sheet it names lies beside it in the tree.
  EXPECT_FALSE(
      treeFile("prism/themes/brambleholt/" + doc["qssFilePath"].get<std::string>()).empty());
  const auto& colors = doc["colors"];
  EXPECT_EQ(colors.size(), 15u);
  EXPECT_EQ(colors["Window"], "#4A3222");
  EXPECT_EQ(colors["fadeColor"], "#2E1F16");
  EXPECT_TRUE(colors["fadeAmount"].is_number());
  EXPECT_EQ(colors["fadeAmount"], 0.5);
  for (auto it = colors.begin(); it != colors.end(); ++it) {
    if (it.key() == "fadeAmount") continue;
    const std::string c = it.value().get<std::string>();
    EXPECT_EQ(c.size(), 7u) << it.key();
    EXPECT_EQ(c.find_first_not_of("#0123456789ABCDEF"), std::string::npos) << it.key();
  }
}

TEST(AppearanceTree, CatPackDescription) {
  std::string_view pack = treeFile("prism/catpacks/brambleholt/catpack.json");
  ASSERT_EQ(pack.size(), 69u);
  EXPECT_EQ(pack.back(), '}');
  auto doc = nlohmann::ordered_json::parse(pack);
  EXPECT_EQ(doc, nlohmann::ordered_json::parse(
                     R"({"name": "ZELKORA", "default": "bramble.png", "variants": []})"));
  EXPECT_EQ(doc.begin().key(), "name");
  EXPECT_FALSE(treeFile("prism/catpacks/brambleholt/" + doc["default"].get<std::string>()).empty());
}

TEST(AppearanceTree, StyleSheetIsACommentAndOneRulePerLine) {
  std::string_view css = treeFile("prism/themes/brambleholt/themeStyle.css");
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(css.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in{std::string(css)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_TRUE(lines[0].starts_with("/* ZELKORA Prism theme")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("*/")) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& rule = lines[i];
    EXPECT_EQ(std::count(rule.begin(), rule.end(), '{'), 1) << rule;
    EXPECT_EQ(std::count(rule.begin(), rule.end(), '}'), 1) << rule;
    EXPECT_TRUE(rule.ends_with("; }")) << rule;
    EXPECT_EQ(rule.find('\r'), std::string::npos) << rule;
  }
}

struct PictureCase {
  const char* label;
  const char* path;
  uint32_t width;
  uint32_t height;
  int colorType;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.path << ": " << c.width << "x" << c.height << (c.colorType == kRgba ? " RGBA" : " RGB");
}

class AppearancePicture : public testing::TestWithParam<PictureCase> {};

TEST_P(AppearancePicture, IsAPngOfItsKind) {
  PngHeader h;
  ASSERT_TRUE(readPng(treeFile(GetParam().path), h));
  EXPECT_EQ(h.width, GetParam().width);
  EXPECT_EQ(h.height, GetParam().height);
  EXPECT_EQ(h.bitDepth, 8);
  EXPECT_EQ(h.colorType, GetParam().colorType);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AppearancePicture,
    testing::Values(PictureCase{"CatpackBackground", "prism/catpacks/brambleholt/bramble.png", 1280,
                                720, kRgb},
                    PictureCase{"LauncherIcon", "prism/icons/brambleholt.png", 128, 128, kRgba}),
    byLabel);

TEST(Icon, IsSevenPngImagesInIcoLayout) {
  const std::string_view ico = iconData;
  const uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  ASSERT_GE(ico.size(), 6u + 16 * 7);
  EXPECT_EQ(le(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon
  ASSERT_EQ(le(ico, 4, 2), 7u);

  uint32_t next = 6 + 16 * 7;
  EXPECT_EQ(next, 118u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t e = 6 + 16 * static_cast<size_t>(i);
    const uint32_t recorded = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(le(ico, e, 1), recorded);
    EXPECT_EQ(le(ico, e + 1, 1), recorded);
    EXPECT_EQ(le(ico, e + 2, 1), 0u);  // colour count
    EXPECT_EQ(le(ico, e + 3, 1), 0u);  // reserved
    EXPECT_EQ(le(ico, e + 4, 2), 0u);  // planes
    EXPECT_EQ(le(ico, e + 6, 2), 32u);
    const uint32_t size = le(ico, e + 8, 4);
    const uint32_t offset = le(ico, e + 12, 4);
    EXPECT_EQ(offset, next);
    ASSERT_LE(static_cast<size_t>(offset) + size, ico.size());
    next = offset + size;

    PngHeader h;
    ASSERT_TRUE(readPng(ico.substr(offset, size), h));
    EXPECT_EQ(h.width, sizes[i]);
    EXPECT_EQ(h.height, sizes[i]);
    EXPECT_EQ(h.bitDepth, 8);
    EXPECT_EQ(h.colorType, kRgba);
  }
  EXPECT_EQ(next, ico.size());
}

}  // namespace
