#include "fabric.h"

#include <map>
#include <vector>

#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "http.h"
#include "paths.h"

namespace {

constexpr std::string_view kVersionListPath = "/v2/project/fabric-api/version";
constexpr std::string_view kPreferredVersion = "0.141.6+1.21.11";
constexpr std::string_view kJarPrefix = "fabric-api-";
constexpr std::string_view kJarSuffix = ".jar";

// Form encoding: keys in byte order, every byte but letters, digits and
// "-_.~" percent-encoded with upper-case digits.
std::string encodeQuery(const std::map<std::string, std::string>& pairs) {
  auto escape = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    return out;
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query.push_back('&');
    query += escape(key) + "=" + escape(value);
  }
  return query;
}

bool isFabricJar(std::string_view name) {
  return name.size() >= kJarPrefix.size() + kJarSuffix.size() && name.starts_with(kJarPrefix) &&
         name.ends_with(kJarSuffix);
}

// Clears the older versions (and the target itself when its name has the
// Fabric API form); what cannot be listed or removed stays.
void removeFabricJars(const std::string& modsDir) {
  Result<std::vector<std::string>> names = listDir(modsDir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (isFabricJar(name)) static_cast<void>(removeFile(joinPath({modsDir, name})));
  }
}

}  // namespace

std::string fabricVersionsUrl(std::string_view apiBase) {
  const std::string query =
      encodeQuery({{"game_versions", R"(["1.21.11"])"}, {"loaders", R"(["fabric"])"}});
  return std::string(apiBase) + std::string(kVersionListPath) + "?" + query;
}

Result<ModVersionFile> chooseFabricFile(const std::vector<ModVersion>& versions) {
  if (versions.empty()) return Error("버전을 찾지 못했습니다");

  const ModVersion* version = &versions.front();
  for (const ModVersion& v : versions) {
    if (v.Number == kPreferredVersion) {
      version = &v;
      break;
    }
  }
  if (version->Files.empty()) return Error("파일이 없습니다");

  const ModVersionFile* file = &version->Files.front();
  for (const ModVersionFile& f : version->Files) {
    if (f.Primary) file = &f;
  }
  return *file;
}

Error installFabricAPI(const std::string& modsDir, std::string_view apiBase) {
  Result<std::string> listing = getBytes(fabricVersionsUrl(apiBase));
  if (!listing.ok()) return listing.error();
  Result<std::vector<ModVersion>> versions = decodeVersions(*listing);
  if (!versions.ok()) return versions.error();
  Result<ModVersionFile> chosen = chooseFabricFile(*versions);
  if (!chosen.ok()) return chosen.error();
  const ModVersionFile* file = &*chosen;

  // A name without a usable last element would make the mods directory (or
  // its parent) the target; refuse it before any jar is removed.
  const std::string_view jarName = lastElement(file->Name);
  if (jarName.empty() || jarName == "." || jarName == "..") {
    return Error("파일 이름이 올바르지 않습니다: \"" + file->Name + "\"");
  }
  const std::string target = joinPath({modsDir, jarName});

  auto hash = file->Hashes.find("sha1");
  const std::string listedSha1 = hash == file->Hashes.end() ? "" : hash->second;
  // Exact, letter case counting: a listing in upper case is never current.
  if (!listedSha1.empty() && listedSha1 == sha1File(target)) return Error();

  removeFabricJars(modsDir);
  return download(file->Url, target, listedSha1);
}
