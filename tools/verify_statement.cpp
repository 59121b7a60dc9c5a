// verify_statement --config DOC.json STATEMENT_FILE [--exe FILE] [--jar FILE]
//
// Reads STATEMENT_FILE with the program's own reader and the keys of the
// document's "updateKeys", as a keyed build does before it takes an update.
// Verified: exit status 0 and the statement's JSON line, exactly as signed,
// on standard output; with --exe and --jar, also only when FILE's size and
// SHA-256 equal the statement's "exe" or "mod". Otherwise exit status 1 and
// one line "verify_statement: REASON" on standard error. A crypto facility
// that fails, or a wrong call: exit status 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "digest.h"
#include "documents.h"
#include "fs.h"
#include "update_statement.h"

namespace {

int say(int status, const std::string& reason) {
  std::fprintf(stderr, "verify_statement: %s\n", reason.c_str());
  return status;
}

int usage() {
  std::fprintf(stderr,
               "usage: verify_statement --config DOC.json STATEMENT_FILE [--exe FILE] "
               "[--jar FILE]\n");
  return 2;
}

// Empty when `path` holds `size` bytes with that SHA-256; else why not.
// A digest facility that fails is set in `fault`.
std::string mismatch(const std::string& path, uint64_t size, const std::string& sha256,
                     Error& fault) {
  Result<std::string> bytes = readFile(path);
  if (!bytes.ok()) return bytes.error().message();
  if (bytes->size() != size) {
    return path + " holds " + std::to_string(bytes->size()) + " bytes, the statement says " +
           std::to_string(size);
  }
  Result<std::string> digest = sha256Hex(*bytes);
  if (!digest.ok()) {
    fault = digest.error();
    return digest.error().message();
  }
  if (*digest != sha256) return path + " has SHA-256 " + *digest + ", the statement says " + sha256;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, statement, exe, jar;
  for (int i = 1; i < argc; i++) {
    const std::string_view arg = argv[i];
    std::string* value = arg == "--config" ? &config
                         : arg == "--exe"  ? &exe
                         : arg == "--jar"  ? &jar
                                           : nullptr;
    if (value != nullptr) {
      if (i + 1 == argc || !value->empty()) return usage();
      *value = argv[++i];
    } else if (statement.empty() && !arg.starts_with("--")) {
      statement = arg;
    } else {
      return usage();
    }
  }
  if (config.empty() || statement.empty()) return usage();

  Result<std::string> doc = readFile(config);
  if (!doc.ok()) return say(2, doc.error().message());
  Result<Config> decoded = decodeConfig(*doc);
  if (!decoded.ok()) return say(2, config + ": " + decoded.error().message());
  if (decoded->UpdateKeys.empty()) {
    return say(1, config + " names no updateKeys: a build of it takes updates unsigned");
  }
  Result<std::string> text = readFile(statement);
  if (!text.ok()) return say(1, text.error().message());

  StatementCheck check = readStatement(*text, decoded->UpdateKeys);
  if (check.outcome == StatementOutcome::kFacility) return say(2, check.reason);
  if (check.outcome != StatementOutcome::kVerified) return say(1, statement + ": " + check.reason);
  const UpdateStatement& s = check.statement;

  Error fault;
  if (!exe.empty()) {
    if (std::string why = mismatch(exe, s.Exe.Size, s.Exe.Sha256, fault); !why.empty()) {
      return say(fault ? 2 : 1, why);
    }
  }
  if (!jar.empty()) {
    if (!s.Mod) return say(1, statement + " names no mod");
    if (std::string why = mismatch(jar, s.Mod->Size, s.Mod->Sha256, fault); !why.empty()) {
      return say(fault ? 2 : 1, why);
    }
  }
  std::printf("%s\n", s.Json.c_str());
  return 0;
}
