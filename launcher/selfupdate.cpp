#include "selfupdate.h"

bool selfUpdate(const Config&, const std::string&, const std::vector<std::string>&) { return false; }
void placeSelf(const std::string&) {}
