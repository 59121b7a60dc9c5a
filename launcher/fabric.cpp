#include "fabric.h"

Error installFabricAPI(const std::string&, std::string_view) { return Error("Fabric API installation is not built yet"); }
