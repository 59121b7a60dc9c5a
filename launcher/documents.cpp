#include "documents.h"

#include <utility>

#include "json_decode.h"

// Each record's table names its keys once; the record's name goes before a
// key only in error texts.

namespace {

constexpr size_t kMaxUpdateKeys = 3;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One key: 128 hex digits in either letter case, kept as its 64 bytes.
Error decodeUpdateKey(const Json& value, const std::string& where, std::string& out) {
  const char* type = "P-256 public key of 128 hex digits";
  if (!value.is_string()) return jsonTypeError(value, where, type);
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 128) return jsonTypeError(value, where, type);
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return jsonTypeError(value, where, type);
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  out = std::move(bytes);
  return Error();
}

JsonField updateKeysField(std::string_view key, std::vector<std::string>& out) {
  return {key, [&out](const Json& value, const std::string& where) -> Error {
            if (value.is_null()) return Error();
            if (!value.is_array()) return jsonTypeError(value, where, "list");
            if (value.size() > kMaxUpdateKeys) {
              return Error("json: " + where + " holds " + std::to_string(value.size()) +
                           " keys, at most " + std::to_string(kMaxUpdateKeys));
            }
            std::vector<std::string> keys(value.size());
            for (size_t i = 0; i < value.size(); i++) {
              const std::string at = where + "[" + std::to_string(i) + "]";
              if (Error e = decodeUpdateKey(value[i], at, keys[i])) return e;
            }
            out = std::move(keys);
            return Error();
          }};
}

}  // namespace

Result<Config> decodeConfig(std::string_view text) {
  Result<Json> doc = parseJson(text);
  if (!doc.ok()) return doc.error();
  Config config;
  Error e = decodeObject(*doc, "Config",
                         {
                             stringField("serverAddress", config.ServerAddress),
                             stringField("modUrl", config.ModUrl),
                             stringField("manifestUrl", config.ManifestUrl),
                             stringField("launcherUrl", config.LauncherUrl),
                             updateKeysField("updateKeys", config.UpdateKeys),
                         });
  if (e) return e;
  // The statement lives beside the program: without its address a keyed
  // build could never take an update or a mod.
  if (!config.UpdateKeys.empty() && config.LauncherUrl.empty()) {
    return Error(
        "json: Config.updateKeys needs a launcherUrl, beside which the statement is published");
  }
  return config;
}

namespace {

Error decodeAsset(const Json& value, ReleaseAsset& asset) {
  return decodeObject(value, "ReleaseAsset",
                      {
                          stringField("name", asset.Name),
                          stringField("browser_download_url", asset.Url),
                          stringField("digest", asset.Digest),
                      });
}

Error decodeFile(const Json& value, ModVersionFile& file) {
  return decodeObject(value, "ModVersionFile",
                      {
                          stringField("url", file.Url),
                          stringField("filename", file.Name),
                          boolField("primary", file.Primary),
                          stringMapField("hashes", file.Hashes),
                      });
}

Error decodeVersion(const Json& value, ModVersion& version) {
  return decodeObject(value, "ModVersion",
                      {
                          stringField("version_number", version.Number),
                          listField<ModVersionFile>("files", version.Files, decodeFile),
                      });
}

}  // namespace

Result<Release> decodeRelease(std::string_view text) {
  Result<Json> doc = parseJson(text);
  if (!doc.ok()) return doc.error();
  Release release;
  Error e = decodeObject(*doc, "Release",
                         {listField<ReleaseAsset>("assets", release.Assets, decodeAsset)});
  if (e) return e;
  return release;
}

Result<std::vector<ModVersion>> decodeVersions(std::string_view text) {
  Result<Json> doc = parseJson(text);
  if (!doc.ok()) return doc.error();
  std::vector<ModVersion> versions;
  if (Error e = decodeList<ModVersion>(*doc, "ModVersions", versions, decodeVersion)) return e;
  return versions;
}

Result<Manifest> decodeManifest(std::string_view text) {
  Result<Json> doc = parseJson(text);
  if (!doc.ok()) return doc.error();
  Manifest manifest;
  Error e = decodeObject(*doc, "Manifest",
                         {
                             stringField("url", manifest.Url),
                             stringField("sha1", manifest.Sha1),
                         });
  if (e) return e;
  return manifest;
}
