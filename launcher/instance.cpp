#include "instance.h"

SettingPairs instanceSettings(const std::string&) { return {}; }
const std::string_view mmcPackJSON = "";
Error nbtStr(std::string&, std::string_view) { return Error("not built yet"); }
Result<std::string> serversDat(std::string_view, std::string_view) { return Error("server list is not built yet"); }
