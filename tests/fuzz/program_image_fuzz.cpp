// Published builds and the launcher's files come from the network and from a
// disk that a power cut may have left half written. Whatever their bytes,
// the image reader, the import walk and the resource walk must not crash,
// read past the bytes or loop, and an identity they find names something.

#include <cstdint>
#include <string_view>

#include "fuzz_util.h"
#include "program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ProgramKind pe{ImageFormat::Pe, 0x8664};
  const ProgramKind elf{ImageFormat::Elf, 62, true, true};
  static_cast<void>(checkProgramImage(bytes, pe));
  static_cast<void>(checkProgramImage(bytes, elf));
  Result<std::vector<std::string>> imports = peImports(bytes);
  if (imports.ok()) {
    for (const std::string& name : *imports) {
      if (name.empty()) fuzzFail("an empty import name");
    }
  }
  for (const ProgramKind& kind : {pe, elf}) {
    Result<ProgramIdentity> id = programIdentity(bytes, kind);
    if (id.ok() && (id->originalFilename.empty() || id->productName.empty())) {
      fuzzFail("an identity without a name");
    }
  }
  return 0;
}
