// Writes its working directory and its arguments (after its own name), one
// per line, to the file named by PRINT_ARGS_OUT, or to standard output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  std::string text = std::filesystem::current_path().string() + "\n";
  for (int i = 1; i < argc; i++) text += std::string(argv[i]) + "\n";
  if (const char* out = std::getenv("PRINT_ARGS_OUT")) {
    std::ofstream(out, std::ios::binary) << text;
  } else {
    std::cout << text;
  }
  const char* code = std::getenv("PRINT_ARGS_EXIT");
  return code ? std::atoi(code) : 0;
}
