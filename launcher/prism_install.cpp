#include "prism_install.h"

Error installPrism(const std::string&) { return Error("launcher installation is not built yet"); }
