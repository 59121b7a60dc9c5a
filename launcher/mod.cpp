#include "mod.h"

Error installMod(const Config&, const std::string&) { return Error("mod installation is not built yet"); }
