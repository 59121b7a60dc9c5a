#include "shortcut.h"

void makeShortcut(const std::string&, const std::string&, const std::string&) {}
