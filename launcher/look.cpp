#include "look.h"

Error setCfg(const std::string&, const SettingPairs&) { return Error("settings merger is not built yet"); }
Error installLook(const std::string&) { return Error("appearance pack is not built yet"); }
