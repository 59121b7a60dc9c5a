// check_live [--github-api URL] [--modrinth-api URL] [--page-url URL] [--allow-http] DIST
//
// Fetches what players' runs will fetch for the release folder DIST, through
// the program's own HTTP client (its User-Agent, redirects, TLS, proxy and
// gzip handling), and compares it with the release: the exe at launcherUrl,
// the manifest at manifestUrl and the jar it names, the jar at modUrl, every
// hop of every redirect chain, the launcher's and Fabric API's listings
// that a new player's first run needs, and with --page-url the download
// page players are given. modUrl is checked only when the program fetches
// it: without a manifest, or when the manifest names no url. For a keyed
// document (updateKeys), the update statement at launcherUrl + ".sig" must
// verify with its keys, name the exe served at launcherUrl and the jar at
// its mod.url, which must be the release's, and agree with the manifest's
// sha1; fewer than 30 days before it expires is a warning. One line per
// check, "ok   NAME: ...", "FAIL NAME: ..." or "WARN NAME: ...", then what
// each player's start costs the community's host and a summary. Exit status 0 when every check
// passed, 1 when one failed, 2 for a wrong call, 3 when none failed but
// GitHub's rate limit kept one from being made.
//
// The API addresses are those DIST/BUILDINFO records, else the public ones;
// the options replace them. --allow-http takes http:// addresses (test
// services); a redirect from https to http fails with it too. GITHUB_TOKEN,
// when set, authorizes the GitHub API call (over https, or to this machine):
// anonymous calls share 60 an hour with every user of the address. A 403 or
// 429 that GitHub marks as its limit is reported as "LIMIT NAME: GitHub's
// limit, check again after HH:MM" (UTC), never as a mismatch.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "documents.h"
#include "env.h"
#include "fabric.h"
#include "fs.h"
#include "http.h"
#include "http_url.h"
#include "paths.h"
#include "prism_install.h"
#include "program_image.h"
#include "update_statement.h"

namespace {

constexpr std::string_view kExe = "ZELKORA-Setup.exe";
constexpr long long kDay = 86400;
constexpr long long kWarnDays = 30;

struct Options {
  std::string dist;
  std::string githubApi;
  std::string modrinthApi;
  std::string pageUrl;
  bool allowHttp = false;
};

struct Hop {
  std::string url;
  int status = 0;
  std::string location;
};

// What one fetch gave: the body of a status-200 answer, or the error; for a
// GitHub API call refused by its rate limit, when to ask again.
struct Fetch {
  std::string url;
  std::vector<Hop> hops;
  Result<std::string> body = std::string();
  std::string limitUntil;  // "HH:MM" (UTC), when GitHub's limit refused it
};

// "HH:MM" (UTC) of the minute after `seconds` since the epoch.
std::string clockText(long long seconds) {
  seconds += 59;
  char text[8];
  std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60);
  return text;
}

// When an answer is GitHub's rate limit (a 403 or 429 with
// "x-ratelimit-remaining: 0" or "Retry-After"), the time to ask again.
std::optional<std::string> rateLimitedUntil(const HttpResponse& answer) {
  if (answer.status != 403 && answer.status != 429) return std::nullopt;
  const std::string* remaining = findHeader(answer.headers, "x-ratelimit-remaining");
  const std::string* retryAfter = findHeader(answer.headers, "Retry-After");
  if (!retryAfter && !(remaining && *remaining == "0")) return std::nullopt;
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  auto number = [](const std::string* text) -> std::optional<long long> {
    if (!text || text->empty() || text->size() > 12 ||
        text->find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoll(*text);
  };
  if (std::optional<long long> wait = number(retryAfter)) return clockText(now + *wait);
  if (std::optional<long long> reset = number(findHeader(answer.headers, "x-ratelimit-reset"))) {
    return clockText(*reset);
  }
  // GitHub asks for at least a minute when it names no time.
  return clockText(now + 60);
}

bool loopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

class Checker {
 public:
  explicit Checker(const Options& options) : options_(options), client_(settings()) {}

  void line(bool ok, std::string_view name, const std::string& text) {
    std::printf("%s %.*s: %s\n", ok ? "ok  " : "FAIL", static_cast<int>(name.size()), name.data(),
                text.c_str());
    checks_++;
    if (!ok) failed_++;
  }
  void warn(std::string_view name, const std::string& text) {
    std::printf("WARN %.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
  }
  void note(std::string_view name, const std::string& text) {
    std::printf("     %.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
  }
  void limited(std::string_view name, const Fetch& f) {
    std::printf("LIMIT %.*s: GitHub's limit, check again after %s (UTC): %s\n",
                static_cast<int>(name.size()), name.data(), f.limitUntil.c_str(),
                f.body.error().message().c_str());
    limitUntil_ = f.limitUntil;
  }
  int failed() const { return failed_; }
  int checks() const { return checks_; }
  const std::string& limitUntil() const { return limitUntil_; }

  // Fetches `url` as the program does, and checks its redirect chain.
  Fetch fetch(const std::string& url) {
    hops_.clear();
    Fetch f;
    f.url = url;
    f.body = getBytes(client_, url);
    f.hops = hops_;
    checkChain(f);
    return f;
  }

  // A GitHub API call, with GITHUB_TOKEN when it is set and the address is
  // https or this machine's; a refusal by the rate limit is told apart.
  Fetch fetchApi(const std::string& url) {
    hops_.clear();
    HttpHeaders headers;
    const std::string token = getEnv("GITHUB_TOKEN");
    Result<Url> parsed = parseUrl(url);
    if (!token.empty() && parsed.ok() &&
        (parsed->scheme == "https" || (parsed->scheme == "http" && loopbackHost(parsed->host)))) {
      headers.emplace_back("Authorization", "Bearer " + token);
    }
    Fetch f;
    f.url = url;
    Result<HttpResponse> answer = client_.send(url, headers);
    f.hops = hops_;
    if (!answer.ok()) {
      f.body = answer.error();
    } else if (answer->status == 200) {
      f.body = std::move(answer->body);
    } else {
      f.body = Error(url + " -> HTTP " + std::to_string(answer->status));
      if (std::optional<std::string> until = rateLimitedUntil(*answer)) f.limitUntil = *until;
    }
    checkChain(f);
    return f;
  }

 private:
  HttpSettings settings() {
    HttpSettings s;
    s.onAnswer = [this](const std::string& url, const ResponseHead& head) {
      const std::string* location = findHeader(head.headers, "Location");
      hops_.push_back({url, head.status, location ? *location : ""});
    };
    return s;
  }

  // Every address of the chain, and the one its last redirect names when
  // the client refused to follow it.
  void checkChain(const Fetch& f) {
    std::vector<std::string> chain;
    for (const Hop& hop : f.hops) chain.push_back(hop.url);
    if (!f.hops.empty() && !f.hops.back().location.empty() && !f.body.ok()) {
      Result<Url> from = parseUrl(f.hops.back().url);
      if (from.ok()) {
        Result<Url> next = resolveUrl(*from, f.hops.back().location);
        if (next.ok() && next->text != chain.back()) chain.push_back(next->text);
      }
    }
    if (chain.empty()) return;  // nothing answered: the fetch's own check says why
    const int redirects = static_cast<int>(chain.size()) - 1;
    std::string what =
        f.url + ": " + std::to_string(redirects) + (redirects == 1 ? " redirect" : " redirects");
    bool sawHttps = false;
    for (size_t i = 0; i < chain.size(); i++) {
      const bool https = asciiLower(chain[i]).starts_with("https://");
      if (!https && (!options_.allowHttp || sawHttps)) {
        line(false, "https",
             what + ", hop " + std::to_string(i + 1) + " is not https: " + chain[i] +
                 (sawHttps ? " (after https: anyone on the way can change what comes)" : ""));
        return;
      }
      sawHttps = sawHttps || https;
    }
    line(true, "https",
         what + (sawHttps ? ", every hop https" : ", http allowed for test services"));
  }

  const Options& options_;
  std::vector<Hop> hops_;
  HttpClient client_;
  int checks_ = 0;
  int failed_ = 0;
  std::string limitUntil_;
};

// Whether bytes are a whole program for a player's x64 PC, read as its
// loader would; else what they look like.
std::string describeProgram(std::string_view bytes) {
  constexpr uint16_t kAmd64 = 0x8664;
  Error e = checkProgramImage(bytes, ProgramKind{ImageFormat::Pe, kAmd64});
  if (!e) return "a Windows x64 program";
  std::string head = asciiLower(bytes.substr(0, 1024));
  if (head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos) {
    return "an HTML page, not a program";
  }
  return "not a whole Windows x64 program (" + e.message() + ")";
}

// What players' copies do with a whole program that is not the release's:
// a build of another program is declined, with the line they print.
std::string identityText(std::string_view published, std::string_view ours) {
  const ProgramKind kind{ImageFormat::Pe, 0x8664};
  if (checkProgramImage(published, kind)) return "";
  Result<ProgramIdentity> theirs = programIdentity(published, kind);
  Result<ProgramIdentity> own = programIdentity(ours, kind);
  if (!own.ok() || (theirs.ok() && *theirs == *own)) return "";
  const std::string named = theirs.ok() ? "its version block names " + theirs->originalFilename +
                                              " of " + theirs->productName
                                        : "it has no version block that names it";
  return "; another program (" + named + ", not " + own->originalFilename + " of " +
         own->productName +
         "): players' copies print \"(주의) 새 버전이 이 프로그램이 아니어서 받지 않았습니다\" "
         "and keep the installed copy";
}

std::string bytesText(size_t n) {
  return std::to_string(n) + " bytes";
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYY-MM-DD" (UTC) of seconds since the epoch.
std::string dateText(long long seconds) {
  const std::chrono::sys_days day{std::chrono::days{seconds / kDay - (seconds % kDay < 0)}};
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

// Whether `bytes` are `size` bytes with that SHA-256 (lower-case hex).
bool sameFile(std::string_view bytes, uint64_t size, const std::string& sha256) {
  Result<std::string> digest = sha256Hex(bytes);
  return bytes.size() == size && digest.ok() && *digest == sha256;
}

// The value of "FIELD: value" in a build record.
std::string recorded(const std::string& record, std::string_view field) {
  std::string key = std::string(field) + ": ";
  size_t at = record.starts_with(key) ? 0 : record.find("\n" + key);
  if (at == std::string::npos) return "";
  at += at == 0 ? key.size() : key.size() + 1;
  return record.substr(at, record.find('\n', at) - at);
}

int run(const Options& given) {
  Options options = given;
  Result<std::string> configText = readFile(joinPath({options.dist, "config.json"}));
  Result<Config> config =
      configText.ok() ? decodeConfig(*configText) : Result<Config>(configText.error());
  Result<std::string> exe = readFile(joinPath({options.dist, kExe}));
  if (!config.ok() || !exe.ok()) {
    std::fprintf(stderr, "check_live: %s is not a release folder: %s\n", options.dist.c_str(),
                 (!config.ok() ? config.error() : exe.error()).message().c_str());
    return 2;
  }
  Result<std::string> record = readFile(joinPath({options.dist, "BUILDINFO"}));
  if (options.githubApi.empty() && record.ok()) options.githubApi = recorded(*record, "GitHub-API");
  if (options.modrinthApi.empty() && record.ok()) {
    options.modrinthApi = recorded(*record, "Modrinth-API");
  }
  if (options.githubApi.empty()) options.githubApi = "https://api.github.com";
  if (options.modrinthApi.empty()) options.modrinthApi = "https://api.modrinth.com";

  // The release's jar and manifest, when it made them.
  std::string jarName;
  std::string jar;
  if (Result<std::vector<std::string>> names = listDir(options.dist); names.ok()) {
    for (const std::string& name : *names) {
      if (name.ends_with(".jar")) jarName = name;
    }
  }
  if (!jarName.empty()) {
    Result<std::string> bytes = readFile(joinPath({options.dist, jarName}));
    if (bytes.ok()) jar = *bytes;
  }
  Result<std::string> manifestText = readFile(joinPath({options.dist, "manifest.json"}));
  Result<Manifest> written =
      manifestText.ok() ? decodeManifest(*manifestText) : Result<Manifest>(Manifest());
  const bool haveManifest = manifestText.ok() && written.ok();

  Checker check(options);
  const bool keyed = !config->UpdateKeys.empty();
  std::string servedExe;
  bool haveServedExe = false;
  size_t exeSize = 0;
  size_t manifestSize = 0;
  size_t jarSize = 0;

  // The program's own update: any different whole program of at least 1 MiB
  // whose version block names it ZELKORA-Setup.exe of ZELKORA is taken.
  if (config->LauncherUrl.empty()) {
    check.note("exe", "launcherUrl is empty: installed copies never fetch it");
  } else {
    Fetch f = check.fetch(config->LauncherUrl);
    if (f.body.ok()) {
      servedExe = *f.body;
      haveServedExe = true;
    }
    if (!f.body.ok()) {
      check.line(false, "exe", f.body.error().message());
    } else if (*f.body == *exe) {
      exeSize = f.body->size();
      check.line(
          true, "exe",
          f.url + " is the release's " + std::string(kExe) + " (" + bytesText(exeSize) + ")");
    } else {
      exeSize = f.body->size();
      check.line(false, "exe",
                 f.url + " is not the release's " + std::string(kExe) + ": " +
                     bytesText(f.body->size()) + " (the release's: " + bytesText(exe->size()) +
                     "), " + describeProgram(*f.body) + identityText(*f.body, *exe));
    }
  }

  // The update statement that keyed copies take the exe and the jar by.
  std::optional<UpdateStatement> statement;
  size_t statementSize = 0;
  if (!keyed) {
    check.note("statement",
               "the document names no updateKeys: players take any exe at launcherUrl, so whoever "
               "can replace that file runs code on their PCs");
  } else if (!config->LauncherUrl.empty()) {
    const std::string url = config->LauncherUrl + ".sig";
    Fetch f = check.fetch(url);
    if (!f.body.ok()) {
      check.line(false, "statement",
                 f.body.error().message() + ": players' copies take no update and no jar");
    } else {
      statementSize = f.body->size();
      StatementCheck read = readStatement(*f.body, config->UpdateKeys);
      if (read.outcome != StatementOutcome::kVerified) {
        check.line(false, "statement",
                   url +
                       (read.outcome == StatementOutcome::kFacility
                            ? " could not be checked, the crypto facility failed: "
                            : " does not verify with the document's keys: ") +
                       read.reason);
      } else {
        statement = read.statement;
        const UpdateStatement& st = *statement;
        std::string problem;
        if (!sameFile(*exe, st.Exe.Size, st.Exe.Sha256)) {
          problem = "it names another exe than the release's (" + std::to_string(st.Exe.Size) +
                    " bytes, SHA-256 " + st.Exe.Sha256 + "): stale, or another release's";
        } else if (haveServedExe && !sameFile(servedExe, st.Exe.Size, st.Exe.Sha256)) {
          problem = "the exe served at " + config->LauncherUrl +
                    " is not the one it names: players' copies refuse it";
        } else if (st.Product != "ZELKORA-Setup" || st.Exe.Name != kExe) {
          problem = "it names " + st.Product + " " + st.Exe.Name + ", not ZELKORA-Setup " +
                    std::string(kExe);
        }
        const long long left = st.Expires - nowSeconds();
        if (!problem.empty()) {
          check.line(false, "statement", url + ": " + problem);
        } else if (left <= 0) {
          check.line(false, "statement",
                     url + " expired on " + dateText(st.Expires) +
                         ": players are warned at every start; sign it again "
                         "(release.sh --refresh-statement)");
        } else {
          check.line(true, "statement",
                     url + " verifies (key " + st.SignedBy + "), version " + st.Version +
                         ", names the release's exe, expires " + dateText(st.Expires));
          if (left < kWarnDays * kDay) {
            check.warn("statement", "expires in " + std::to_string(left / kDay) + " days, on " +
                                        dateText(st.Expires) +
                                        ": sign it again (release.sh --refresh-statement)");
          }
        }
      }
    }
  }

  // The jar the statement names, as keyed copies fetch it.
  if (statement && statement->Mod) {
    const StatementMod& mod = *statement->Mod;
    Fetch f = check.fetch(mod.Url);
    if (!f.body.ok()) {
      check.line(false, "statement jar", f.body.error().message());
    } else if (!sameFile(*f.body, mod.Size, mod.Sha256)) {
      check.line(false, "statement jar",
                 mod.Url + " is not the jar the statement names (" + bytesText(f.body->size()) +
                     ", the statement's: " + std::to_string(mod.Size) +
                     " bytes): players' copies refuse it");
    } else if (!jar.empty() && *f.body != jar) {
      check.line(false, "statement jar",
                 mod.Url + " is the statement's jar but not the release's " + jarName);
    } else {
      check.line(true, "statement jar",
                 mod.Url + " is the jar the statement names" +
                     (jar.empty() ? "" : " and the release's " + jarName) + " (" +
                     bytesText(f.body->size()) + ")");
    }
  } else if (statement && !jar.empty()) {
    check.line(false, "statement jar",
               "the statement names no jar, but the release holds " + jarName +
                   ": players' copies never download it");
  }

  // The manifest, and the jar it names.
  std::string jarUrl = config->ModUrl;
  std::string expectedSha1;
  // Why the program never fetches modUrl, if it does not.
  std::string modUrlUnused = config->ManifestUrl.empty() ? "" : "the manifest did not load";
  if (!config->ManifestUrl.empty()) {
    Fetch f = check.fetch(config->ManifestUrl);
    Result<Manifest> live =
        f.body.ok() ? decodeManifest(*f.body) : Result<Manifest>(f.body.error());
    if (!live.ok()) {
      check.line(false, "manifest", config->ManifestUrl + ": " + live.error().message());
    } else {
      manifestSize = f.body->size();
      if (!live->Url.empty()) jarUrl = live->Url;
      modUrlUnused = live->Url.empty() ? "" : "the manifest names " + live->Url;
      expectedSha1 = asciiLower(live->Sha1);
      if (statement && statement->Mod && !statement->Mod->Sha1.empty() &&
          expectedSha1 != statement->Mod->Sha1) {
        check.line(false, "manifest",
                   config->ManifestUrl + " names sha1 " + live->Sha1 + ", the statement " +
                       statement->Mod->Sha1 + " (one of them is another release's)");
      } else if (haveManifest &&
                 (live->Url != written->Url || expectedSha1 != asciiLower(written->Sha1))) {
        check.line(false, "manifest",
                   config->ManifestUrl + " names " + live->Url + " sha1 " + live->Sha1 +
                       ", the release wrote " + written->Url + " sha1 " + written->Sha1 +
                       " (stale, or another release's)");
      } else {
        check.line(true, "manifest",
                   config->ManifestUrl + " decodes" +
                       (haveManifest ? " and is the release's" : " (the release wrote none)") +
                       ": " + (live->Url.empty() ? "modUrl" : live->Url) + " sha1 " +
                       (live->Sha1.empty() ? "(none)" : live->Sha1));
      }
      if (!jarUrl.empty()) {
        Fetch j = check.fetch(jarUrl);
        if (!j.body.ok()) {
          check.line(false, "manifest jar", j.body.error().message());
        } else {
          jarSize = j.body->size();
          Result<std::string> digest = sha1Hex(*j.body);
          const std::string sha1 = digest.ok() ? *digest : digest.error().message();
          if (!expectedSha1.empty() && sha1 != expectedSha1) {
            check.line(false, "manifest jar",
                       jarUrl + " has SHA-1 " + sha1 + ", the manifest names " + expectedSha1 +
                           " (players' downloads fail)");
          } else if (!jar.empty() && *j.body != jar) {
            check.line(false, "manifest jar",
                       jarUrl + " is not the release's " + jarName + ": " + bytesText(jarSize) +
                           " (the release's: " + bytesText(jar.size()) + ")");
          } else {
            check.line(true, "manifest jar",
                       jarUrl + " has the manifest's SHA-1" +
                           (jar.empty() ? "" : " and is the release's " + jarName) + " (" +
                           bytesText(jarSize) + ")");
          }
        }
      }
    }
  }

  // The jar at modUrl, which players fetch only without a manifest (a
  // manifest that names no url sends them there, checked above): an
  // address that nothing fetches must not fail the release.
  if (keyed && !config->ModUrl.empty()) {
    check.note("mod", config->ModUrl +
                          " not checked: keyed copies fetch only the jar the statement names");
  } else if (!config->ModUrl.empty() && !modUrlUnused.empty()) {
    check.note("mod",
               config->ModUrl + " not checked: players never fetch it (" + modUrlUnused + ")");
  } else if (!config->ModUrl.empty() && config->ManifestUrl.empty()) {
    Fetch f = check.fetch(config->ModUrl);
    if (!f.body.ok()) {
      check.line(false, "mod", f.body.error().message());
    } else if (!jar.empty() && *f.body != jar) {
      check.line(false, "mod",
                 config->ModUrl + " is not the release's " + jarName + ": " +
                     bytesText(f.body->size()) + " (the release's: " + bytesText(jar.size()) + ")");
    } else {
      jarSize = f.body->size();
      check.line(true, "mod",
                 config->ModUrl +
                     (jar.empty() ? " answers (the release holds no jar)"
                                  : " is the release's " + jarName) +
                     " (" + bytesText(f.body->size()) + ")");
    }
  }

  // What a new player's first run needs from GitHub and Modrinth.
  {
    Fetch f = check.fetchApi(latestReleaseUrl(options.githubApi));
    Result<Release> release =
        f.body.ok() ? decodeRelease(*f.body) : Result<Release>(f.body.error());
    if (!f.limitUntil.empty()) {
      check.limited("launcher", f);
    } else if (!release.ok()) {
      check.line(false, "launcher", f.url + ": " + release.error().message());
    } else {
      std::vector<const ReleaseAsset*> taken;
      for (const ReleaseAsset& asset : release->Assets) {
        if (isPortableWindowsZip(asset.Name)) taken.push_back(&asset);
      }
      std::string names;
      for (const ReleaseAsset* a : taken) names += (names.empty() ? "" : ", ") + a->Name;
      if (taken.empty()) {
        check.line(false, "launcher",
                   "the latest release has no asset the program takes: a new player's first "
                   "run stops at the launcher step");
      } else if (taken.size() > 1) {
        check.line(false, "launcher",
                   "the latest release has " + std::to_string(taken.size()) +
                       " assets the program could take (" + names + "): it takes the first");
      } else if (taken[0]->Url.empty()) {
        check.line(false, "launcher", "the asset the program takes has no address: " + names);
      } else {
        check.line(true, "launcher",
                   "the latest release has one asset the program takes: " + names +
                       (taken[0]->Digest.empty() ? ", without a digest"
                                                 : ", with digest " + taken[0]->Digest));
      }
    }
  }
  {
    Fetch f = check.fetch(fabricVersionsUrl(options.modrinthApi));
    Result<std::vector<ModVersion>> versions =
        f.body.ok() ? decodeVersions(*f.body) : Result<std::vector<ModVersion>>(f.body.error());
    Result<ModVersionFile> file =
        versions.ok() ? chooseFabricFile(*versions) : Result<ModVersionFile>(versions.error());
    if (!file.ok()) {
      check.line(false, "fabric api", f.url + ": " + file.error().message());
    } else {
      check.line(true, "fabric api", "Modrinth lists a file for 1.21.11: " + file->Name);
    }
  }

  // The download page that players are given: the release's own, whose
  // digest and size are this exe's. One left from an earlier release sends
  // players to check the exe against the wrong digest.
  if (!options.pageUrl.empty()) {
    Result<std::string> page = readFile(joinPath({options.dist, "index.html"}));
    Fetch f = check.fetch(options.pageUrl);
    Result<std::string> exeDigest = sha256Hex(*exe);
    if (!page.ok()) {
      check.line(false, "page", "the release folder has no index.html: " + page.error().message());
    } else if (!f.body.ok()) {
      check.line(false, "page", f.body.error().message());
    } else if (*f.body == *page) {
      check.line(true, "page",
                 f.url + " is the release's index.html (" + bytesText(f.body->size()) + ")");
    } else if (exeDigest.ok() && f.body->find(*exeDigest) != std::string::npos) {
      check.line(false, "page",
                 f.url + " names the release's exe but is not its index.html (" +
                     bytesText(f.body->size()) + ", the release's: " + bytesText(page->size()) +
                     "): edited, or from another build");
    } else {
      check.line(false, "page",
                 f.url + " is not the release's index.html: it does not name " + std::string(kExe) +
                     "'s SHA-256 " + (exeDigest.ok() ? *exeDigest : "") +
                     " (an earlier release's page, or another page)");
    }
  }

  // The community host's bytes per start, from the sizes found.
  if (keyed) {
    check.note("cost", "each later start: " + bytesText(statementSize) +
                           " (the statement); the exe, " + bytesText(exeSize) +
                           ", and the jar only after each change");
  } else if (!config->ManifestUrl.empty()) {
    check.note("cost", "each later start: " + bytesText(exeSize + manifestSize) + " (exe " +
                           bytesText(exeSize) + ", manifest " + bytesText(manifestSize) +
                           "), and the jar, " + bytesText(jarSize) + ", once after each change");
    check.note("cost", "a first run: " + bytesText(manifestSize + jarSize) +
                           " (manifest and jar), besides the player's download of the exe");
  } else {
    check.note("cost", "each later start: " + bytesText(exeSize + jarSize) + " (exe " +
                           bytesText(exeSize) + ", jar " + bytesText(jarSize) + ")");
    check.note("cost", "a first run: " + bytesText(jarSize) +
                           " (jar), besides the player's download of the exe");
  }

  const std::string limit =
      check.limitUntil().empty() ? "" : "GitHub's limit, check again after " + check.limitUntil();
  if (check.failed() == 0 && limit.empty()) {
    std::printf("%d checks, all passed\n", check.checks());
    return 0;
  }
  if (check.failed() == 0) {
    std::printf("%d checks, %s (UTC)\n", check.checks(), limit.c_str());
    return 3;
  }
  std::printf("%d checks, %d failed%s\n", check.checks(), check.failed(),
              limit.empty() ? "" : ("; " + limit + " (UTC)").c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: check_live [--github-api URL] [--modrinth-api URL] [--page-url URL] "
               "[--allow-http] DIST\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg == "--allow-http") {
      options.allowHttp = true;
    } else if (arg == "--github-api" && i + 1 < argc) {
      options.githubApi = argv[++i];
    } else if (arg == "--modrinth-api" && i + 1 < argc) {
      options.modrinthApi = argv[++i];
    } else if (arg == "--page-url" && i + 1 < argc) {
      options.pageUrl = argv[++i];
    } else if (options.dist.empty() && !arg.starts_with("--")) {
      options.dist = argv[i];
    } else {
      return usage();
    }
  }
  if (options.dist.empty()) return usage();
  return run(options);
}
