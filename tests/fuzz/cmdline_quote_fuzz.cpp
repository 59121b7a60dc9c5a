// A command line we build must give the child back the very argument list,
// read by either of the Windows argument readers.
//
// Input: the argument list, program name first, separated by NUL (a command
// line cannot hold NUL). The program name is a file path, as in every start
// the program makes: it holds no double quote and does not end in a
// backslash, since the readers take the program name without escapes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline.h"
#include "fuzz_util.h"
#include "win_argv.h"

namespace {

std::string show(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string& program = args.front();
  if (program.find('"') != std::string::npos || program.ends_with('\\')) return -1;

  const std::string line = windowsCommandLine(args);
  for (ArgvRules rules : {ArgvRules::kCRuntime, ArgvRules::kCommandLineToArgvW}) {
    const std::vector<std::string> back = parseWindowsCommandLine(line, rules);
    if (back != args) fuzzFail(show(args) + " came back as " + show(back) + " from " + line);
  }
  return 0;
}
