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

namespace {

const std::string kKey = std::string(64, 'a') + std::string(64, 'F');

struct KeysCase {
  const char* label;
  std::string keys;  // the JSON value of "updateKeys"
  int count;         // -1: decoding fails
};

class ConfigKeysTest : public testing::TestWithParam<KeysCase> {};

TEST_P(ConfigKeysTest, Decodes) {
  Result<Config> c = decodeConfig(R"({"launcherUrl":"u","updateKeys":)" + GetParam().keys + "}");
  if (GetParam().count < 0) {
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().message().starts_with("json: ")) << c.error().message();
    return;
  }
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_EQ(c->UpdateKeys.size(), static_cast<size_t>(GetParam().count));
  for (const std::string& key : c->UpdateKeys) {
    EXPECT_EQ(key, std::string(32, '\xaa') + std::string(32, '\xff'));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigKeysTest,
    testing::Values(
        KeysCase{"One", "[\"" + kKey + "\"]", 1},
        KeysCase{"Three", "[\"" + kKey + "\",\"" + kKey + "\",\"" + kKey + "\"]", 3},
        KeysCase{"EmptyIsKeyless", "[]", 0}, KeysCase{"NullIsKeyless", "null", 0},
        KeysCase{"Four", "[\"" + kKey + "\",\"" + kKey + "\",\"" + kKey + "\",\"" + kKey + "\"]",
                 -1},
        KeysCase{"ShortKey", "[\"" + kKey.substr(1) + "\"]", -1},
        KeysCase{"LongKey", "[\"" + kKey + "0\"]", -1},
        KeysCase{"NotHex", "[\"" + kKey.substr(1) + "g\"]", -1},
        KeysCase{"NumberForKey", "[12]", -1}, KeysCase{"TextForList", "\"" + kKey + "\"", -1}),
    byLabel);

}  // namespace

TEST(Config, KeysNeedTheUpdateAddress) {
  Result<Config> c = decodeConfig(R"({"updateKeys":[")" + kKey + R"("]})");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().message().starts_with("json: ")) << c.error().message();
}
