#include "update_statement.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::string kFixtures = std::string(TESTS_SOURCE_DIR) + "/fixtures/statements/";

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct TestKey {
  std::string bytes;
  std::string id;  // as the signing side computed it
};

// The test keys by name, with the ids that openssl's side gave them.
const std::map<std::string, TestKey>& keys() {
  static const std::map<std::string, TestKey> all = [] {
    std::map<std::string, TestKey> m;
    std::istringstream in(slurp(kFixtures + "keys.txt"));
    for (std::string name, hex, id; in >> name >> hex >> id;) m[name] = {unhex(hex), id};
    return m;
  }();
  return all;
}

// What a build that trusts the release and the recovery key makes of it.
StatementCheck readTrusted(std::string_view text) {
  return readStatement(text, {keys().at("release").bytes, keys().at("recovery").bytes});
}

std::string fixture(const std::string& name) {
  return slurp(kFixtures + name + ".txt");
}

std::string outcomeText(const StatementCheck& c) {
  switch (c.outcome) {
    case StatementOutcome::kVerified:
      return "verified by " + c.statement.SignedBy;
    case StatementOutcome::kRefused:
      return "refused: " + c.reason;
    case StatementOutcome::kFacility:
      return "facility: " + c.reason;
  }
  return "?";
}

struct FixtureCase {
  const char* label;
  const char* signer;  // the key whose sig holds; nullptr: refused
};

class StatementFixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(StatementFixtureTest, Reads) {
  const FixtureCase& c = GetParam();
  StatementCheck check = readTrusted(fixture(c.label));
  if (c.signer == nullptr) {
    EXPECT_EQ(check.outcome, StatementOutcome::kRefused) << outcomeText(check);
    return;
  }
  ASSERT_EQ(check.outcome, StatementOutcome::kVerified) << outcomeText(check);
  EXPECT_EQ(check.statement.SignedBy, keys().at(c.signer).id);
}

INSTANTIATE_TEST_SUITE_P(
    Signers, StatementFixtureTest,
    testing::Values(FixtureCase{"release", "release"}, FixtureCase{"recovery", "recovery"},
                    FixtureCase{"foreign", nullptr},
                    // An unknown key's sig is skipped, not fatal.
                    FixtureCase{"unknown_then_release", "release"},
                    // The recovery key certified a new release key.
                    FixtureCase{"rotated", "newrelease"},
                    FixtureCase{"cert_after_sig", "newrelease"},
                    FixtureCase{"cert_by_foreign", nullptr},
                    // The cert names another key than the one that signed.
                    FixtureCase{"cert_for_other_key", nullptr},
                    // A sig is checked against the key it names, not any key.
                    FixtureCase{"sig_under_release_id", nullptr},
                    // Fields are read only after the signature holds, and
                    // then strictly.
                    FixtureCase{"not_an_object", nullptr}, FixtureCase{"no_version", nullptr},
                    FixtureCase{"bad_version", nullptr}, FixtureCase{"size_as_text", nullptr},
                    FixtureCase{"short_sha256", nullptr},
                    FixtureCase{"mod_without_sha256", nullptr}),
    byLabel);

}  // namespace

TEST(UpdateStatement, KeyIdsAgreeWithTheSigningSide) {
  for (const auto& [name, key] : keys()) {
    Result<std::string> id = keyId(key.bytes);
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(*id, key.id) << name;
  }
}

TEST(UpdateStatement, FieldsOfAVerifiedStatement) {
  StatementCheck check = readTrusted(fixture("release"));
  ASSERT_EQ(check.outcome, StatementOutcome::kVerified) << outcomeText(check);
  const UpdateStatement& s = check.statement;
  EXPECT_EQ(s.Product, "ZELKORA-Setup");
  EXPECT_EQ(s.Version, "2027.1.1");
  EXPECT_EQ(s.Issued, 1767225600);
  EXPECT_EQ(s.Expires, 1782777600);
  EXPECT_EQ(s.Exe.Name, "ZELKORA-Setup.exe");
  EXPECT_EQ(s.Exe.Size, 2201088u);
  std::string abs;
  for (int i = 0; i < 32; i++) abs += "ab";
  EXPECT_EQ(s.Exe.Sha256, abs);
  ASSERT_TRUE(s.Mod.has_value());
  EXPECT_EQ(s.Mod->Url, "https://zelkora.example/download/brambleholt-ui.jar");
  EXPECT_EQ(s.Mod->Size, 123456u);
  EXPECT_EQ(s.Mod->Sha1.size(), 40u);
  const std::string text = fixture("release");
  EXPECT_EQ(s.Json, text.substr(27, text.find('\n', 27) - 27));

  StatementCheck bare = readTrusted(fixture("without_mod"));
  ASSERT_EQ(bare.outcome, StatementOutcome::kVerified) << outcomeText(bare);
  EXPECT_FALSE(bare.statement.Mod.has_value());
}

// A statement cut short anywhere, as an upload or a proxy might leave it,
// is never taken.
TEST(UpdateStatement, EveryTruncationIsRefused) {
  const std::string text = fixture("release");
  for (size_t n = 0; n < text.size(); n++) {
    StatementCheck check = readTrusted(std::string_view(text).substr(0, n));
    ASSERT_EQ(check.outcome, StatementOutcome::kRefused) << n << " bytes: " << outcomeText(check);
  }
}

TEST(UpdateStatement, StrictFraming) {
  const std::string good = fixture("release");
  const size_t firstLf = good.find('\n');
  const size_t secondLf = good.find('\n', firstLf + 1);
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string flipped = good;
  flipped[secondLf - 3] ^= 0x01;  // inside the JSON line
  std::string padded = good;
  while (padded.size() <= 20 * 1024) padded += good.substr(secondLf + 1);  // more sig lines
  const std::map<std::string, std::string> cases = {
      {"crlf", crlf},
      {"cr alone", good.substr(0, secondLf) + "\r" + good.substr(secondLf)},
      {"no final lf", good.substr(0, good.size() - 1)},
      {"blank line at the end", good + "\n"},
      {"comment line", good + "# note\n"},
      {"other header", "zelkora-update-statement 2" + good.substr(firstLf)},
      {"signed part changed", flipped},
      {"20 KiB", padded},
      {"sig with two blanks", good.substr(0, secondLf + 4) + " " + good.substr(secondLf + 4)},
      {"unsigned", good.substr(0, secondLf + 1)},
      {"no json line", good.substr(0, firstLf + 1) + good.substr(secondLf + 1)},
  };
  for (const auto& [name, text] : cases) {
    StatementCheck check = readTrusted(text);
    EXPECT_EQ(check.outcome, StatementOutcome::kRefused) << name << ": " << outcomeText(check);
  }
  // A valid sig line repeated is still one statement that holds, and the
  // limit is on the bytes, not the lines.
  std::string twice = good + good.substr(secondLf + 1);
  EXPECT_EQ(readTrusted(twice).outcome, StatementOutcome::kVerified);
}

// Nothing of the JSON line is looked at before a signature holds: a broken
// line under a foreign signature is refused for the signature.
TEST(UpdateStatement, VerifiesBeforeItParses) {
  const std::string good = fixture("release");
  const size_t firstLf = good.find('\n');
  const size_t secondLf = good.find('\n', firstLf + 1);
  const std::string broken =
      good.substr(0, firstLf + 1) + "{not json\n" + good.substr(secondLf + 1);
  StatementCheck check = readTrusted(broken);
  EXPECT_EQ(check.outcome, StatementOutcome::kRefused);
  EXPECT_EQ(check.reason, "no sig by a trusted key verifies");
  // A build that trusts no key takes nothing.
  EXPECT_EQ(readStatement(good, {}).outcome, StatementOutcome::kRefused);
}

namespace {

struct VersionCase {
  const char* a;
  const char* b;
  int expected;  // -1, 0, 1; 2: not comparable
};

int compared(std::string_view a, std::string_view b) {
  std::optional<std::strong_ordering> o = compareVersions(a, b);
  if (!o) return 2;
  return *o < 0 ? -1 : *o > 0 ? 1 : 0;
}

}  // namespace

TEST(UpdateStatement, VersionOrder) {
  const std::vector<VersionCase> cases = {
      {"2027.1.1", "2027.1.1", 0},
      {"2027.1.1", "2027.1.1.0", 0},
      {"2027.1.10", "2027.1.9", 1},  // numbers, not text
      {"2027.2.0", "2027.10.0", -1},
      {"2027.1.1.1", "2027.1.1", 1},
      {"2027.1.1-rc1", "2027.1.1", -1},
      {"2027.1.1-rc1", "2027.1.0", 1},
      {"2027.1.1-rc.2", "2027.1.1-rc.10", -1},
      {"2027.1.1-rc1", "2027.1.1-rc2", -1},
      {"0.0.0-dev", "2027.1.1", -1},
      {"007.0.0", "7.0.0", 0},
      {"99999999999999999999.0.0", "99999999999999999998.0.0", 1},
      {"2027.1", "2027.1.1", 2},
      {"2027.1.1.1.1", "2027.1.1", 2},
      {"2027.1.x", "2027.1.1", 2},
      {"2027.1.1-", "2027.1.1", 2},
      {"2027..1", "2027.1.1", 2},
      {"v2027.1.1", "2027.1.1", 2},
      {"", "2027.1.1", 2},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(compared(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    if (c.expected != 2) {
      EXPECT_EQ(compared(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
  }
}
