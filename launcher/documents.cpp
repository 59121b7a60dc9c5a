#include "documents.h"

#include "json_decode.h"

// Each record's table names its keys once; the record's name goes before a
// key only in error texts.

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
                         });
  if (e) return e;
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
