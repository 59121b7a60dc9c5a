/*
 * Builds the contents of a game instance's files in memory: setting pairs, a JSON list of
 * components and a binary NBT server list. The server list is appended front to back into one
 * string, with each text passing through nbtStr for its length prefix, and the first error
 * replaces the whole result.
 */
#include "instance.h"

#include <cstdint>

namespace {

// The largest length that the two-byte prefix of an NBT string can hold.
constexpr size_t kMaxNbtString = 0xFFFF;

constexpr char kTagEnd = 0;
constexpr char kTagByte = 1;
constexpr char kTagString = 8;
constexpr char kTagList = 9;
constexpr char kTagCompound = 10;

// Writes the lowest `bytes` bytes of `value`, highest first: 258 in 2 bytes gives 01 02. `bytes`
// may be at most 4, the width of `value`.
void appendBigEndian(std::string& buffer, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    buffer += static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

SettingPairs instanceSettings(const std::string& serverAddress) {
  return {
      {"ConfigVersion", "1.2"},
      {"InstanceType", "OneSix"},
      {"name", "ZELKORA"},
      {"iconKey", "brambleholt"},
      {"JoinServerOnLaunch", "true"},
      {"JoinServerOnLaunchAddress", serverAddress},
  };
}

// The Intermediary entry requires exactly the Minecraft version given in "equals", so the two have
// to change together.
const std::string_view mmcPackJSON =
    "{\n"
    "    \"components\": [\n"
    "        {\"cachedName\": \"Minecraft\", \"cachedVersion\": \"1.21.11\", \"important\": true, "
    "\"uid\": \"net.minecraft\", \"version\": \"1.21.11\"},\n"
    "        {\"cachedName\": \"Intermediary Mappings\", \"cachedVersion\": \"1.21.11\", "
    "\"cachedRequires\": [{\"equals\": \"1.21.11\", \"uid\": \"net.minecraft\"}], "
    "\"uid\": \"net.fabricmc.intermediary\", \"version\": \"1.21.11\"},\n"
    "        {\"cachedName\": \"Fabric Loader\", \"cachedVersion\": \"0.20.1\", "
    "\"cachedRequires\": [{\"uid\": \"net.fabricmc.intermediary\"}], "
    "\"uid\": \"net.fabricmc.fabric-loader\", \"version\": \"0.20.1\"}\n"
    "    ],\n"
    "    \"formatVersion\": 1\n"
    "}\n";

// A longer text is refused rather than cut, so that the length field always
// matches the bytes that follow it.
Error nbtStr(std::string& buffer, std::string_view text) {
  // Checked before anything is appended, so a refused text leaves the buffer as it was.
  if (text.size() > kMaxNbtString) {
    return Error("NBT text too long: " + std::to_string(text.size()) + " bytes (at most 65535)");
  }
  appendBigEndian(buffer, static_cast<uint32_t>(text.size()), 2);
  buffer.append(text);
  return Error();
}

Result<std::string> serversDat(std::string_view name, std::string_view address) {
  std::string out;
  Error err;
  auto text = [&](std::string_view t) {
    // After the first error later texts are skipped, so `err` keeps the original cause; the
    // incomplete `out` is dropped at the end.
    if (!err) err = nbtStr(out, t);
  };
  auto tag = [&](char type, std::string_view tagName) {
    out += type;
    text(tagName);
  };
  tag(kTagCompound, "");
  tag(kTagList, "servers");
  // A list gives its element type once and then a four-byte count, here 1. The element itself
  // therefore starts directly with its first field, without type or name.
  out += kTagCompound;
  appendBigEndian(out, 1, 4);
  tag(kTagString, "name");
  text(name);
  tag(kTagString, "ip");
  text(address);
  tag(kTagByte, "acceptTextures");
  out += static_cast<char>(1);
  out += kTagEnd;  // the server
  out += kTagEnd;  // the root
  if (err) return err;
  return out;
}
