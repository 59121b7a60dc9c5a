#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "look.h"

// The six instance settings, the last one naming `serverAddress`.
SettingPairs instanceSettings(const std::string& serverAddress);

// The instance's component list: Minecraft 1.21.11 with the Fabric loader.
extern const std::string_view mmcPackJSON;

// Appends `text` as an NBT string; refuses a text longer than 65,535 bytes.
Error nbtStr(std::string& buffer, std::string_view text);

// Minecraft's "servers.dat" holding the one server.
Result<std::string> serversDat(std::string_view name, std::string_view address);
