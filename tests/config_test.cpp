#include "documents.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "embedded.h"
#include "testutil.h"

TEST(Config, TheBuiltInDocumentNamesOneHost) {
  Result<Config> c = decodeConfig(configJSON);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_TRUE(c->ServerAddress.ends_with(":25566"));
  EXPECT_TRUE(c->ModUrl.ends_with("/download/brambleholt-ui.jar"));
  EXPECT_EQ(c->ManifestUrl, "");
  EXPECT_TRUE(c->LauncherUrl.ends_with("/download/ZELKORA-Setup.exe"));
  EXPECT_EQ(configJSON.back(), '\n');
  EXPECT_EQ(configJSON.find(' '), std::string_view::npos);
}

namespace {

struct DecodeCase {
  const char* label;
  const char* json;
  const char* server;  // nullptr: decoding fails
  const char* launcher;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.json) << " -> ";
  if (c.server == nullptr) {
    *os << "refused";
  } else {
    *os << "server " << testing::PrintToString(c.server) << ", launcher "
        << testing::PrintToString(c.launcher);
  }
}

class ConfigDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ConfigDecodeTest, Decodes) {
  Result<Config> c = decodeConfig(GetParam().json);
  if (GetParam().server == nullptr) {
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().message().starts_with("json: ")) << c.error().message();
    return;
  }
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->ServerAddress, GetParam().server);
  EXPECT_EQ(c->LauncherUrl, GetParam().launcher);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDecodeTest,
    testing::Values(
        DecodeCase{"KeysInAnyLetterCase", R"({"ServerAddress":"a:1","LAUNCHERURL":"u"})", "a:1",
                   "u"},
        DecodeCase{"UnknownKeysIgnored", R"({"serverAddress":"a:1","extra":[1,{"x":2}]})", "a:1",
                   ""},
        DecodeCase{"NullLeavesTextEmpty", R"({"serverAddress":null,"launcherUrl":"u"})", "", "u"},
        // An exact match wins over one that differs in letter case only.
        DecodeCase{"ExactKeyWinsOverLetterCase", R"({"serveraddress":"b","serverAddress":"a"})",
                   "a", ""},
        DecodeCase{"BlanksAndEscapes", " {\n \"serverAddress\" : \"\\u00e9\\n\" } \n", "\xc3\xa9\n",
                   ""},
        DecodeCase{"NumberForText", R"({"serverAddress":25566})", nullptr, nullptr},
        DecodeCase{"BoolForText", R"({"launcherUrl":"u","modUrl":true})", nullptr, nullptr},
        DecodeCase{"TextAfterTheDocument", R"({"serverAddress":"a"} x)", nullptr, nullptr},
        DecodeCase{"ArrayForObject", R"(["serverAddress"])", nullptr, nullptr},
        DecodeCase{"Empty", "", nullptr, nullptr}),
    byLabel);

}  // namespace
