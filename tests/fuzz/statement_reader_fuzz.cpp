// The update statement's reader takes any bytes to a refusal or a whole
// record, never further: a statement that verifies is one whose framing
// holds and whose JSON line is the input's second line; a JSON line, read
// on its own, gives a record whose texts are well-formed, or an error; and
// versions order consistently.
//
// Input: one byte choosing the reader, then its text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "update_statement.h"

namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The release and recovery keys of tests/fixtures/update_keys, so that the
// seeds' signatures hold.
const std::vector<std::string>& trusted() {
  static const std::vector<std::string> keys = {
      unhex("8c37bc61d4f8c7907991f154fe4822b74bff7c60a6e634a895198bcb7923000afe035895c3f9e739b02071"
            "bf89f8205ff1205ebe7ac86dff5c5798ea0559ef8d"),
      unhex("a289fc2a48ecb2c2ba480f75103529be8bdbb480980f4c05c9106d5f2176564521320927b605369338645b"
            "d4435ebf1c8bfd7869ae8a6d7eb1ba267294fe05d9"),
  };
  return keys;
}

bool lowerHex(const std::string& s, size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void checkRecord(const UpdateStatement& s) {
  if (!lowerHex(s.Exe.Sha256, 64)) fuzzFail("exe sha256 is not 64 lower-case hex digits");
  if (!compareVersions(s.Version, s.Version)) fuzzFail("a version that does not compare");
  if (s.Mod) {
    if (!lowerHex(s.Mod->Sha256, 64)) fuzzFail("mod sha256 is not 64 lower-case hex digits");
    if (!s.Mod->Sha1.empty() && !lowerHex(s.Mod->Sha1, 40)) fuzzFail("mod sha1 malformed");
    if (s.Mod->Url.empty()) fuzzFail("a mod without url");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      StatementCheck c = readStatement(text, trusted());
      if (c.outcome == StatementOutcome::kFacility) fuzzFail("facility fault: " + c.reason);
      if (c.outcome != StatementOutcome::kVerified) {
        if (c.reason.empty()) fuzzFail("a refusal without a reason");
        break;
      }
      if (text.size() > kMaxStatementSize || text.back() != '\n' ||
          text.find('\r') != std::string_view::npos) {
        fuzzFail("verified a statement whose framing is broken");
      }
      const size_t first = text.find('\n');
      if (text.substr(first + 1, c.statement.Json.size() + 1) != c.statement.Json + "\n") {
        fuzzFail("the JSON line is not the second line");
      }
      checkRecord(c.statement);
      break;
    }
    case 1: {
      Result<UpdateStatement> s = decodeStatementLine(text);
      if (s.ok()) {
        checkRecord(*s);
        if (s->Json != text) fuzzFail("the record keeps another line");
      } else if (s.error().message().empty()) {
        fuzzFail("an error without a text");
      }
      break;
    }
    default: {
      const size_t cut = text.find(' ');
      if (cut == std::string_view::npos) break;
      std::string_view a = text.substr(0, cut), b = text.substr(cut + 1);
      auto ab = compareVersions(a, b), ba = compareVersions(b, a);
      if (ab.has_value() != ba.has_value()) fuzzFail("comparable one way only");
      if (ab && (*ab < 0) != (*ba > 0)) fuzzFail("the order is not antisymmetric");
      if (ab && *ab == 0 && *ba != 0) fuzzFail("equal one way only");
      break;
    }
  }
  return 0;
}
