#include "prism_install.h"

Error installPrism(const std::string&, std::string_view) { return Error("launcher installation is not built yet"); }
