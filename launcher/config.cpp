#include "config.h"

#include "json_decode.h"

Result<Config> decodeConfig(std::string_view json) {
  Result<Json> doc = parseJson(json);
  if (!doc.ok()) return doc.error();
  Config config;
  Error e = decodeObject(
      *doc, "Config",
      {
          {"serverAddress",
           [&](const Json& v) {
             return decodeString(v, "Config.serverAddress", config.ServerAddress);
           }},
          {"modUrl",
           [&](const Json& v) { return decodeString(v, "Config.modUrl", config.ModUrl); }},
          {"manifestUrl",
           [&](const Json& v) {
             return decodeString(v, "Config.manifestUrl", config.ManifestUrl);
           }},
          {"launcherUrl",
           [&](const Json& v) {
             return decodeString(v, "Config.launcherUrl", config.LauncherUrl);
           }},
      });
  if (e) return e;
  return config;
}
