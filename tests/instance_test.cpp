#include "instance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fs.h"
#include "testutil.h"

namespace {

const char kAddress[] = "play.example.org:25565";

std::string instanceCfg(const std::string& address) {
  return "[General]\nConfigVersion=1.2\nInstanceType=OneSix\nname=ZELKORA\n"
         "iconKey=brambleholt\nJoinServerOnLaunch=true\nJoinServerOnLaunchAddress=" +
         address + "\n";
}

TEST(InstanceSettings, FirstRunCreatesTheFile) {
  TempDir dir;
  const std::string cfg = dir.at("instance.cfg");
  ASSERT_FALSE(setCfg(cfg, instanceSettings(kAddress)));
  EXPECT_EQ(slurp(cfg), instanceCfg(kAddress));

  // An empty address is written as an empty value, not left out.
  ASSERT_FALSE(setCfg(cfg, instanceSettings("")));
  EXPECT_EQ(slurp(cfg), instanceCfg(""));
}

TEST(InstanceSettings, LaterRunKeepsThePlayersKeysAndRestoresOurs) {
  TempDir dir;
  const std::string cfg = dir.at("instance.cfg");
  spit(cfg,
       "[General]\r\nConfigVersion=1.2\r\nInstanceType=OneSix\r\nname=My renamed pack\r\n"
       "iconKey=flame\r\nJoinServerOnLaunch=false\r\nJoinServerOnLaunchAddress=old.host\r\n"
       "MaxMemAlloc=8192\r\nnotes=hello = world\r\n");
  ASSERT_FALSE(setCfg(cfg, instanceSettings(kAddress)));
  EXPECT_EQ(slurp(cfg), instanceCfg(kAddress) + "MaxMemAlloc=8192\nnotes=hello = world\n");
}

TEST(MmcPack, IsTheFixedComponentList) {
  ASSERT_EQ(mmcPackJSON.size(), 569u);
  EXPECT_EQ(mmcPackJSON.back(), '\n');
  auto doc = nlohmann::ordered_json::parse(mmcPackJSON);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "components");
  EXPECT_EQ(doc["formatVersion"], 1);
  const auto& c = doc["components"];
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]["uid"], "net.minecraft");
  EXPECT_EQ(c[0]["version"], "1.21.11");
  EXPECT_EQ(c[0]["important"], true);
  EXPECT_EQ(c[1]["uid"], "net.fabricmc.intermediary");
  EXPECT_EQ(c[1]["cachedRequires"][0]["equals"], "1.21.11");
  EXPECT_EQ(c[2]["uid"], "net.fabricmc.fabric-loader");
  EXPECT_EQ(c[2]["version"], "0.20.1");
  EXPECT_EQ(c[2]["cachedRequires"][0]["uid"], "net.fabricmc.intermediary");
}

TEST(MmcPack, ReplacesAnEditedFileWhole) {
  TempDir dir;
  const std::string path = dir.at("mmc-pack.json");
  spit(path, std::string(2000, 'x'));
  ASSERT_FALSE(writeFile(path, mmcPackJSON, kDataFileMode));
  EXPECT_EQ(slurp(path), mmcPackJSON);
}

// ---------------------------------------------------------------------------
// servers.dat

std::string nbtString(const std::string& s) {
  return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xFF)} + s;
}

class ServersDatLayout : public testing::TestWithParam<size_t> {};

TEST_P(ServersDatLayout, MatchesTheOffsetTable) {
  const size_t len = GetParam();
  std::string address(len, 'a');
  for (size_t i = 0; i < len; ++i) address[i] = static_cast<char>('a' + i % 26);

  Result<std::string> dat = serversDat("ZELKORA", address);
  ASSERT_TRUE(dat.ok()) << dat.error().message();
  const std::string& d = *dat;
  ASSERT_EQ(d.size(), 61 + len);
  const std::string head = std::string("\x0A\x00\x00\x09", 4) + nbtString("servers") +
                           std::string("\x0A\x00\x00\x00\x01\x08", 6) + nbtString("name") +
                           nbtString("ZELKORA") + "\x08" + nbtString("ip");
  ASSERT_EQ(head.size(), 39u);
  EXPECT_EQ(d.substr(0, 39), head);
  EXPECT_EQ(static_cast<unsigned char>(d[39]), len >> 8);
  EXPECT_EQ(static_cast<unsigned char>(d[40]), len & 0xFF);
  EXPECT_EQ(d.substr(41, len), address);
  EXPECT_EQ(d.substr(41 + len),
            "\x01" + nbtString("acceptTextures") + std::string("\x01\x00\x00", 3));
}

// The empty address, short ones, one whose length needs both length bytes,
// and the longest that fits.
INSTANTIATE_TEST_SUITE_P(AddressLengths, ServersDatLayout,
                         testing::Values(0, 1, 22, 255, 256, 300, 65535),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

TEST(NbtStr, RefusesATextThatDoesNotFit) {
  std::string buffer = "x";
  ASSERT_FALSE(nbtStr(buffer, std::string(65535, 'a')));
  EXPECT_EQ(buffer.size(), 1u + 2 + 65535);

  buffer = "x";
  EXPECT_TRUE(nbtStr(buffer, std::string(65536, 'a')));
  EXPECT_EQ(buffer, "x");

  EXPECT_FALSE(serversDat("ZELKORA", std::string(65536, 'a')).ok());
  EXPECT_FALSE(serversDat(std::string(70000, 'n'), kAddress).ok());
}

// Read back by a real NBT reader: prismarine-nbt under node on the build
// host, installed in tests/nbt by scripts/install-node-deps.sh.
TEST(ServersDat, ReadsBackWithAnNbtReader) {
  const std::string nbtDir = std::string(TESTS_SOURCE_DIR) + "/nbt";
  if (!pathExists(nbtDir + "/node_modules/prismarine-nbt")) {
    GTEST_FAIL() << "the NBT reader is not installed: run scripts/install-node-deps.sh";
  }
  TempDir dir;
  for (const char* address : {kAddress, ""}) {
    SCOPED_TRACE(address);
    Result<std::string> dat = serversDat("ZELKORA", address);
    ASSERT_TRUE(dat.ok());
    ASSERT_FALSE(writeFile(dir.at("servers.dat"), *dat, kDataFileMode));

    HostResult read = runHost(
        {"node", hostPath(nbtDir + "/read_servers.js"), hostPath(dir.native() + "/servers.dat")});
    ASSERT_EQ(read.status, 0) << read.err;

    auto root = nlohmann::json::parse(read.out);
    EXPECT_EQ(root["type"], "compound");
    EXPECT_EQ(root["name"], "");
    const auto& servers = root["value"]["servers"];
    EXPECT_EQ(servers["type"], "list");
    EXPECT_EQ(servers["value"]["type"], "compound");
    ASSERT_EQ(servers["value"]["value"].size(), 1u);
    const auto& server = servers["value"]["value"][0];
    EXPECT_EQ(server.size(), 3u);
    EXPECT_EQ(server["name"], (nlohmann::json{{"type", "string"}, {"value", "ZELKORA"}}));
    EXPECT_EQ(server["ip"], (nlohmann::json{{"type", "string"}, {"value", address}}));
    EXPECT_EQ(server["acceptTextures"], (nlohmann::json{{"type", "byte"}, {"value", 1}}));
  }
}

}  // namespace
