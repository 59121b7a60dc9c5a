// The target of the fallback batch file: records its working directory and
// its arguments in %STANDIN_DIR%\target.json. With "--code-pages" it prints
// the ANSI and OEM code pages that a program without our manifest gets.
#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  if (args == std::vector<std::string>{"--code-pages"}) {
    put(STD_OUTPUT_HANDLE, std::to_string(GetACP()) + " " + std::to_string(GetOEMCP()) + "\n");
    return 0;
  }
  return recordWhole("target.json", "{\"cwd\": " + jsonString(currentDirectory()) +
                                        ", \"args\": " + jsonList(args) + "}")
             ? 0
             : 1;
}
