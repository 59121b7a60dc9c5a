// The configuration and the documents fetched from GitHub, Modrinth and the
// community host decode into a whole record or an error, never something in
// between: a decoded record, written back as JSON with the fields' own keys,
// decodes to the same record, and an error is a JSON error with its text.
//
// Input: one byte choosing the document, then the document's text.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"
#include "documents.h"
#include "fuzz_util.h"

namespace {

using nlohmann::json;

json toJson(const Config& c) {
  return {{"serverAddress", c.ServerAddress},
          {"modUrl", c.ModUrl},
          {"manifestUrl", c.ManifestUrl},
          {"launcherUrl", c.LauncherUrl}};
}

json toJson(const Release& r) {
  json assets = json::array();
  for (const ReleaseAsset& a : r.Assets) {
    assets.push_back({{"name", a.Name}, {"browser_download_url", a.Url}, {"digest", a.Digest}});
  }
  return {{"assets", assets}};
}

json toJson(const std::vector<ModVersion>& versions) {
  json out = json::array();
  for (const ModVersion& v : versions) {
    json files = json::array();
    for (const ModVersionFile& f : v.Files) {
      files.push_back(
          {{"url", f.Url}, {"filename", f.Name}, {"primary", f.Primary}, {"hashes", f.Hashes}});
    }
    out.push_back({{"version_number", v.Number}, {"files", files}});
  }
  return out;
}

json toJson(const Manifest& m) {
  return {{"url", m.Url}, {"sha1", m.Sha1}};
}

bool operator==(const Config& a, const Config& b) {
  return toJson(a) == toJson(b);
}

template <class T>
void check(std::string_view text, Result<T> (*decode)(std::string_view), const char* what) {
  Result<T> first = decode(text);
  if (!first.ok()) {
    const std::string& message = first.error().message();
    if (!message.starts_with("json: ") || message.size() == 6) {
      fuzzFail(std::string(what) + ": an error that is not the JSON reader's: " + message);
    }
    return;
  }
  if (!json::accept(text)) fuzzFail(std::string(what) + ": text that is not JSON was accepted");
  // Strings hold what the reader accepted, so they dump without error.
  const std::string again = toJson(*first).dump();
  Result<T> second = decode(again);
  if (!second.ok())
    fuzzFail(std::string(what) + ": its own record fails: " + second.error().message());
  if (!(*second == *first)) fuzzFail(std::string(what) + ": the record changed: " + again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check<Config>(text, decodeConfig, "Config");
      break;
    case 1:
      check<Release>(text, decodeRelease, "Release");
      break;
    case 2:
      check<std::vector<ModVersion>>(text, decodeVersions, "ModVersions");
      break;
    default:
      check<Manifest>(text, decodeManifest, "Manifest");
      break;
  }
  return 0;
}
