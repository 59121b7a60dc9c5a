// check_document config|manifest FILE
//
// Decodes FILE with the program's own decoder for that kind of document and
// says whether the program would accept it: the release command checks the
// configuration it compiles in, and the manifest it writes, before it
// publishes anything. Exit status 0 when accepted; 1 with the decoder's
// error on standard error when refused; 2 for a wrong call.
#include <cstdio>
#include <string>
#include <string_view>

#include "config.h"
#include "documents.h"
#include "fs.h"

namespace {

Error check(std::string_view kind, const std::string& text) {
  if (kind == "config") {
    Result<Config> config = decodeConfig(text);
    return config.ok() ? Error() : config.error();
  }
  Result<Manifest> manifest = decodeManifest(text);
  return manifest.ok() ? Error() : manifest.error();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::string_view(argv[1]) != "config" && std::string_view(argv[1]) != "manifest")) {
    std::fprintf(stderr, "usage: check_document config|manifest FILE\n");
    return 2;
  }
  Result<std::string> text = readFile(argv[2]);
  Error e = text.ok() ? check(argv[1], *text) : text.error();
  if (!e) return 0;
  std::fprintf(stderr, "%s: %s\n", argv[2], e.message().c_str());
  return 1;
}
