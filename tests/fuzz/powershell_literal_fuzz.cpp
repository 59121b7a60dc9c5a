// Every text that goes into the shortcut script must come back as that text
// when PowerShell reads the literal, and must never end the literal early:
// the script's code around the literals stays exactly ours.
//
// Input: up to five texts separated by NUL, taken as the shortcut's link,
// target, arguments, folder and icon.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "ps_literal.h"
#include "shortcut_text.h"

namespace {

// The script with each literal replaced by "@", and the literals' values.
void splitScript(std::string_view script, std::string& code, std::vector<std::string>& values) {
  while (!script.empty()) {
    if (psQuoteLength(script) == 0) {
      code += script.front();
      script.remove_prefix(1);
      continue;
    }
    std::optional<PsLiteral> literal = readPsLiteral(script);
    if (!literal) fuzzFail("an unterminated literal in the script");
    code += '@';
    values.push_back(literal->value);
    script.remove_prefix(literal->length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts =
      splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  if (texts.size() > 5) return -1;
  texts.resize(5);

  for (const std::string& text : texts) {
    const std::string literal = powerShellLiteral(text);
    std::optional<PsLiteral> back = readPsLiteral(literal);
    if (!back || back->length != literal.size() || back->value != text) {
      fuzzFail("the literal " + literal + " does not read back as its text");
    }
  }

  std::string code;
  std::vector<std::string> values;
  splitScript(shortcutScript(texts[0], texts[1], texts[2], texts[3], texts[4]), code, values);
  if (code !=
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(@);$s.TargetPath=@;"
      "$s.Arguments=@;$s.WorkingDirectory=@;$s.IconLocation=@;$s.Save()") {
    fuzzFail("the script's code changed: " + code);
  }
  if (values != texts) fuzzFail("the script's literals do not read back as the texts");
  return 0;
}
