#include "fabric.h"

Error installFabricAPI(const std::string&) { return Error("Fabric API installation is not built yet"); }
