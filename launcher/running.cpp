#include "running.h"

bool running(const std::string&) { return false; }
void waitPrismClosed(int64_t) {}
