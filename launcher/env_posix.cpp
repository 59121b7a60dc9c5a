#include "env.h"

#include <cstdlib>

std::optional<std::string> lookupEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string getEnv(const std::string& name) {
  return lookupEnv(name).value_or("");
}

char pathListSeparator() {
  return ':';
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
