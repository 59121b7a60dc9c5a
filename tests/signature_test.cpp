#include "signature.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

std::string unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct KnownAnswer {
  std::string name, key, message, signature, expected;
};

// Made once with the openssl command (tests/fixtures/make_signature_fixtures.py).
std::vector<KnownAnswer> knownAnswers() {
  std::istringstream in(slurp(std::string(TESTS_SOURCE_DIR) + "/fixtures/p256_known_answers.txt"));
  std::vector<KnownAnswer> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    KnownAnswer a;
    std::string key, message, signature;
    fields >> a.name >> key >> message >> signature >> a.expected;
    a.key = unhex(key);
    a.message = unhex(message);
    a.signature = unhex(signature);
    rows.push_back(a);
  }
  return rows;
}

std::string outcome(const Result<SignatureCheck>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return *r == SignatureCheck::kValid ? "valid" : "invalid";
}

}  // namespace

// openssl's signatures with an s of 31 bytes, their (r, n-s) twin, and every
// kind of wrong signature, on this platform's facility.
TEST(Signature, KnownAnswers) {
  std::vector<KnownAnswer> rows = knownAnswers();
  ASSERT_GE(rows.size(), 9u);
  for (const KnownAnswer& a : rows) {
    Result<SignatureCheck> r = verifyP256(a.key, a.message, a.signature);
    if (a.expected == "not-valid") {
      // A point off the curve: refused at import (an error) or at the
      // verification, but never taken.
      EXPECT_FALSE(r.ok() && *r == SignatureCheck::kValid) << a.name;
    } else {
      EXPECT_EQ(outcome(r), a.expected) << a.name;
    }
  }
}

TEST(Signature, WrongSizesAreErrorsNotVerdicts) {
  const std::string key(64, '\x01'), sig(64, '\x02');
  for (auto [k, s] : {std::pair{key.substr(1), sig}, std::pair{key, sig + "x"},
                      std::pair{std::string(), std::string()}}) {
    Result<SignatureCheck> r = verifyP256(k, "m", s);
    EXPECT_FALSE(r.ok()) << outcome(r);
  }
}
