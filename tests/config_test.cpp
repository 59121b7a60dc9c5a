#include "config.h"

#include <gtest/gtest.h>

#include "embedded.h"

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

struct DecodeCase {
  const char* json;
  const char* server;  // nullptr: decoding fails
  const char* launcher;
};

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
    testing::Values(DecodeCase{R"({"ServerAddress":"a:1","LAUNCHERURL":"u"})", "a:1", "u"},
                    DecodeCase{R"({"serverAddress":"a:1","extra":[1,{"x":2}]})", "a:1", ""},
                    DecodeCase{R"({"serverAddress":null,"launcherUrl":"u"})", "", "u"},
                    // An exact match wins over one that differs in letter case only.
                    DecodeCase{R"({"serveraddress":"b","serverAddress":"a"})", "a", ""},
                    DecodeCase{" {\n \"serverAddress\" : \"\\u00e9\\n\" } \n", "\xc3\xa9\n", ""},
                    DecodeCase{R"({"serverAddress":25566})", nullptr, nullptr},
                    DecodeCase{R"({"launcherUrl":"u","modUrl":true})", nullptr, nullptr},
                    DecodeCase{R"({"serverAddress":"a"} x)", nullptr, nullptr},
                    DecodeCase{R"(["serverAddress"])", nullptr, nullptr},
                    DecodeCase{"", nullptr, nullptr}),
    [](const testing::TestParamInfo<ConfigDecodeTest::ParamType>& info) {
      return "case" + std::to_string(info.index);
    });
