// Writes its working directory and its arguments (after its own name), one
// per line, to the file named by PRINT_ARGS_OUT, or to standard output, and
// ends with PRINT_ARGS_EXIT, after PRINT_ARGS_SLEEP_MS. On Windows the arguments are what a real
// parser reads from the command line: the C runtime's, or CommandLineToArgvW's with
// PRINT_ARGS_PARSER=shell32; the text is UTF-8 either way.
#ifdef _WIN32

#include "../helpers_win/standin.h"
// After windows.h, which it needs.
#include <shellapi.h>

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (env(L"PRINT_ARGS_PARSER").value_or("") == "shell32") {
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
    args = arguments(count, parsed);
    LocalFree(parsed);
  }
  std::string text = currentDirectory() + "\n";
  for (const std::string& arg : args) text += arg + "\n";
  if (std::optional<std::string> out = env(L"PRINT_ARGS_OUT")) {
    writeBytes(*out, text, false);
  } else {
    put(STD_OUTPUT_HANDLE, text);
  }
  Sleep(static_cast<DWORD>(envInt(L"PRINT_ARGS_SLEEP_MS", 0)));
  return envInt(L"PRINT_ARGS_EXIT", 0);
}

#else

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  std::string text = std::filesystem::current_path().string() + "\n";
  for (int i = 1; i < argc; i++) text += std::string(argv[i]) + "\n";
  if (const char* out = std::getenv("PRINT_ARGS_OUT")) {
    std::ofstream(out, std::ios::binary) << text;
  } else {
    std::cout << text;
  }
  if (const char* ms = std::getenv("PRINT_ARGS_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  }
  const char* code = std::getenv("PRINT_ARGS_EXIT");
  return code ? std::atoi(code) : 0;
}

#endif
