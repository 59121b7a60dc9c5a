#include "update_statement.h"

#include <nlohmann/json.hpp>

#include <map>

#include "digest.h"
#include "signature.h"

namespace {

constexpr std::string_view kHeader = "zelkora-update-statement 1";
constexpr std::string_view kKeyHeader = "zelkora-update-key 1\n";
constexpr size_t kKeyIdDigits = 16;

bool isHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Hex text already checked by isHex.
std::string unhex(std::string_view hex) {
  auto digit = [](char c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

struct SigLine {
  std::string keyId;
  std::string signature;  // 64 bytes
};

struct CertLine {
  std::string keyId;      // of the certifying key
  std::string newKey;     // 64 bytes
  std::string newKeyHex;  // as written: it is what was signed
  std::string signature;  // 64 bytes
};

StatementCheck refused(std::string reason) {
  StatementCheck c;
  c.outcome = StatementOutcome::kRefused;
  c.reason = std::move(reason);
  return c;
}

StatementCheck facility(const Error& e) {
  StatementCheck c;
  c.outcome = StatementOutcome::kFacility;
  c.reason = e.message();
  return c;
}

// The trusted keys by id; several keys may share one in principle.
using KeyRing = std::multimap<std::string, std::string>;

Error addKey(KeyRing& ring, const std::string& key) {
  Result<std::string> id = keyId(key);
  if (!id.ok()) return id.error();
  ring.emplace(*id, key);
  return Error();
}

// Whether a key of `ring` named `id` signed `message`. A facility fault is
// kept in `fault` and counts as no.
bool signedBy(const KeyRing& ring, const std::string& id, std::string_view message,
              const std::string& signature, Error& fault) {
  auto [from, to] = ring.equal_range(id);
  for (auto it = from; it != to; ++it) {
    Result<SignatureCheck> r = verifyP256(it->second, message, signature);
    if (!r.ok()) {
      if (!fault) fault = r.error();
      continue;
    }
    if (*r == SignatureCheck::kValid) return true;
  }
  return false;
}

using Json = nlohmann::json;

bool readText(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readSeconds(const Json& object, const char* key, int64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool readSize(const Json& object, const char* key, uint64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

bool readDigest(const Json& object, const char* key, size_t digits, std::string& out) {
  std::string text;
  if (!readText(object, key, text) || !isHex(text, digits)) return false;
  out = lower(text);
  return true;
}

// Why the line is not a statement's JSON line, or nullopt.
std::optional<std::string> readFields(std::string_view line, UpdateStatement& s) {
  Json doc = Json::parse(line, nullptr, false);
  if (doc.is_discarded()) return "the JSON line does not parse";
  if (!doc.is_object()) return "the JSON line is not an object";
  if (!readText(doc, "product", s.Product)) return "no product text";
  if (!readText(doc, "version", s.Version)) return "no version text";
  if (!compareVersions(s.Version, s.Version))
    return "version \"" + s.Version + "\" is not a version";
  if (!readSeconds(doc, "issued", s.Issued)) return "no issued time";
  if (!readSeconds(doc, "expires", s.Expires)) return "no expires time";
  auto exe = doc.find("exe");
  if (exe == doc.end() || !exe->is_object()) return "no exe object";
  if (!readText(*exe, "name", s.Exe.Name) || !readSize(*exe, "size", s.Exe.Size) ||
      !readDigest(*exe, "sha256", 64, s.Exe.Sha256)) {
    return "exe needs a name, a size and a sha256";
  }
  auto mod = doc.find("mod");
  if (mod != doc.end() && !mod->is_null()) {
    if (!mod->is_object()) return "mod is not an object";
    StatementMod m;
    if (!readText(*mod, "url", m.Url) || m.Url.empty() || !readSize(*mod, "size", m.Size) ||
        !readDigest(*mod, "sha256", 64, m.Sha256)) {
      return "mod needs a url, a size and a sha256";
    }
    if (mod->contains("sha1") && !readDigest(*mod, "sha1", 40, m.Sha1)) {
      return "mod's sha1 is not 40 hex digits";
    }
    s.Mod = std::move(m);
  }
  s.Json = std::string(line);
  return std::nullopt;
}

}  // namespace

Result<UpdateStatement> decodeStatementLine(std::string_view line) {
  UpdateStatement s;
  if (std::optional<std::string> wrong = readFields(line, s)) return Error(*wrong);
  return s;
}

Result<std::string> keyId(std::string_view key) {
  Result<std::string> digest = sha256Hex(key);
  if (!digest.ok()) return digest.error();
  return digest->substr(0, kKeyIdDigits);
}

StatementCheck readStatement(std::string_view text, const std::vector<std::string>& trustedKeys) {
  if (text.size() > kMaxStatementSize) return refused("larger than 16 KiB");
  if (text.find('\r') != std::string_view::npos) return refused("holds a carriage return");
  if (text.empty() || text.back() != '\n') return refused("does not end with a line feed");
  std::vector<std::string_view> lines = split(text.substr(0, text.size() - 1), '\n');
  if (lines[0] != kHeader) return refused("the first line is not \"" + std::string(kHeader) + "\"");
  if (lines.size() < 2 || lines[1].empty()) return refused("no JSON line");
  const std::string_view signedPart = text.substr(0, lines[0].size() + lines[1].size() + 2);

  std::vector<SigLine> sigs;
  std::vector<CertLine> certs;
  for (size_t i = 2; i < lines.size(); i++) {
    std::vector<std::string_view> f = split(lines[i], ' ');
    if (f.size() == 3 && f[0] == "sig" && isHex(f[1], kKeyIdDigits) && isHex(f[2], 128)) {
      sigs.push_back({lower(f[1]), unhex(f[2])});
    } else if (f.size() == 4 && f[0] == "cert" && isHex(f[1], kKeyIdDigits) && isHex(f[2], 128) &&
               isHex(f[3], 128)) {
      certs.push_back({lower(f[1]), unhex(f[2]), std::string(f[2]), unhex(f[3])});
    } else {
      return refused("line " + std::to_string(i + 1) + " is neither a sig nor a cert line");
    }
  }
  if (sigs.empty()) return refused("no sig line");

  KeyRing trusted;
  for (const std::string& key : trustedKeys) {
    if (Error e = addKey(trusted, key)) return facility(e);
  }
  Error fault;
  // Only the build's own keys certify: a certified key certifies nothing.
  KeyRing ring = trusted;
  for (const CertLine& cert : certs) {
    const std::string message = std::string(kKeyHeader) + cert.newKeyHex + "\n";
    if (signedBy(trusted, cert.keyId, message, cert.signature, fault)) {
      if (Error e = addKey(ring, cert.newKey)) return facility(e);
    }
  }
  const SigLine* good = nullptr;
  for (const SigLine& sig : sigs) {
    if (signedBy(ring, sig.keyId, signedPart, sig.signature, fault)) {
      good = &sig;
      break;
    }
  }
  if (good == nullptr) {
    if (fault) return facility(fault);
    return refused("no sig by a trusted key verifies");
  }

  Result<UpdateStatement> fields = decodeStatementLine(lines[1]);
  if (!fields.ok()) return refused(fields.error().message());
  StatementCheck check;
  check.statement = std::move(*fields);
  check.statement.SignedBy = good->keyId;
  check.outcome = StatementOutcome::kVerified;
  return check;
}

namespace {

struct Version {
  std::vector<std::string_view> numbers;  // 4, leading zeros dropped
  std::vector<std::string_view> label;    // empty: none
};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Version> parseVersion(std::string_view text) {
  Version v;
  size_t dash = text.find('-');
  std::string_view numbers = text.substr(0, dash);
  for (std::string_view n : split(numbers, '.')) {
    if (!allDigits(n)) return std::nullopt;
    while (n.size() > 1 && n[0] == '0') n.remove_prefix(1);
    v.numbers.push_back(n);
  }
  if (v.numbers.size() != 3 && v.numbers.size() != 4) return std::nullopt;
  if (v.numbers.size() == 3) v.numbers.push_back("0");
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return std::nullopt;
      }
      v.label.push_back(id);
    }
  }
  return v;
}

// Digit strings without leading zeros, of any length.
std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compareLabels(const std::vector<std::string_view>& a,
                                   const std::vector<std::string_view>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    const bool an = allDigits(a[i]), bn = allDigits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (an && bn) {
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      o = compareNumbers(x, y);
    } else if (an != bn) {
      o = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = a[i].compare(b[i]) <=> 0;
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b) {
  std::optional<Version> x = parseVersion(a), y = parseVersion(b);
  if (!x || !y) return std::nullopt;
  for (size_t i = 0; i < 4; i++) {
    if (auto o = compareNumbers(x->numbers[i], y->numbers[i]); o != 0) return o;
  }
  if (x->label.empty() != y->label.empty()) {
    return x->label.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compareLabels(x->label, y->label);
}
