// check_document config|manifest FILE
//
// Decodes FILE with the program's own decoder for that kind of document and
// says whether the program would accept it: the release command checks the
// configuration it compiles in, and the manifest it writes, before it
// publishes anything. When accepted: exit status 0, and the fields as the
// program reads them on standard output, one "field=value" line each. When
// refused: exit status 1 and the decoder's error on standard error. A wrong
// call: exit status 2.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents.h"
#include "fs.h"

namespace {

using Fields = std::vector<std::pair<std::string_view, std::string>>;

Result<Fields> decode(std::string_view kind, const std::string& text) {
  if (kind == "config") {
    Result<Config> c = decodeConfig(text);
    if (!c.ok()) return c.error();
    return Fields{{"serverAddress", c->ServerAddress},
                  {"modUrl", c->ModUrl},
                  {"manifestUrl", c->ManifestUrl},
                  {"launcherUrl", c->LauncherUrl}};
  }
  Result<Manifest> m = decodeManifest(text);
  if (!m.ok()) return m.error();
  return Fields{{"url", m->Url}, {"sha1", m->Sha1}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::string_view(argv[1]) != "config" && std::string_view(argv[1]) != "manifest")) {
    std::fprintf(stderr, "usage: check_document config|manifest FILE\n");
    return 2;
  }
  Result<std::string> text = readFile(argv[2]);
  Result<Fields> fields = text.ok() ? decode(argv[1], *text) : Result<Fields>(text.error());
  if (!fields.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], fields.error().message().c_str());
    return 1;
  }
  for (const auto& [name, value] : *fields) {
    std::printf("%.*s=%s\n", static_cast<int>(name.size()), name.data(), value.c_str());
  }
  return 0;
}
