// check_document config|manifest FILE
// check_document make-manifest JAR URL OUT
//
// Decodes FILE with the program's own decoder for that kind of document and
// says whether the program would accept it: the release command checks the
// configuration it compiles in, and the manifest it writes, before it
// publishes anything. When accepted: exit status 0, and the fields as the
// program reads them on standard output, one "field=value" line each
// (updateKeys: the keys in hex, separated by commas). When
// refused: exit status 1 and the decoder's error on standard error. A wrong
// call: exit status 2.
//
// make-manifest writes OUT, the manifest that names URL and the SHA-1 of
// JAR as the program computes it, then checks OUT as `manifest` does; OUT
// is replaced only by a whole new file.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "json_decode.h"

namespace {

using Fields = std::vector<std::pair<std::string_view, std::string>>;

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<Fields> decode(std::string_view kind, const std::string& text) {
  if (kind == "config") {
    Result<Config> c = decodeConfig(text);
    if (!c.ok()) return c.error();
    std::string keys;
    for (const std::string& key : c->UpdateKeys) {
      keys += (keys.empty() ? "" : ",") + hexText(key);
    }
    return Fields{{"serverAddress", c->ServerAddress},
                  {"modUrl", c->ModUrl},
                  {"manifestUrl", c->ManifestUrl},
                  {"launcherUrl", c->LauncherUrl},
                  {"updateKeys", keys}};
  }
  Result<Manifest> m = decodeManifest(text);
  if (!m.ok()) return m.error();
  return Fields{{"url", m->Url}, {"sha1", m->Sha1}};
}

Error makeManifest(const std::string& jar, const std::string& url, const std::string& out) {
  Result<std::string> bytes = readFile(jar);
  if (!bytes.ok()) return bytes.error();
  Result<std::string> sha1 = sha1Hex(*bytes);
  if (!sha1.ok()) return sha1.error();
  Json manifest = {{"url", url}, {"sha1", *sha1}};
  std::string text;
  try {
    text = manifest.dump() + "\n";
  } catch (const Json::exception& e) {
    return Error(std::string("the address is not UTF-8 text: ") + e.what());
  }
  return writeFile(out, text, kDataFileMode);
}

int usage() {
  std::fprintf(stderr,
               "usage: check_document config|manifest FILE\n"
               "       check_document make-manifest JAR URL OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view kind = argv[1];
  std::string file;
  if (kind == "make-manifest" && argc == 5) {
    file = argv[4];
    if (Error e = makeManifest(argv[2], argv[3], file)) {
      std::fprintf(stderr, "%s\n", e.message().c_str());
      return 1;
    }
    kind = "manifest";
  } else if ((kind == "config" || kind == "manifest") && argc == 3) {
    file = argv[2];
  } else {
    return usage();
  }
  Result<std::string> text = readFile(file);
  Result<Fields> fields = text.ok() ? decode(kind, *text) : Result<Fields>(text.error());
  if (!fields.ok()) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), fields.error().message().c_str());
    return 1;
  }
  for (const auto& [name, value] : *fields) {
    std::printf("%.*s=%s\n", static_cast<int>(name.size()), name.data(), value.c_str());
  }
  return 0;
}
