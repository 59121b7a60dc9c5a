#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The update statement published beside the program (its address and
// ".sig"): LF-ended text of at most 16 KiB,
//
//   zelkora-update-statement 1
//   {"product":...,"version":...,"issued":...,"expires":...,"exe":{...},"mod":{...}}
//   sig KEYID R‖S
//
// The first two lines, each with its LF, are what is signed (ECDSA P-256
// over SHA-256). One or more "sig" lines follow, and any number of
// "cert KEYID NEWKEY R‖S" lines, by which a trusted key makes NEWKEY trusted
// for this statement (signed: "zelkora-update-key 1\n" NEWKEY "\n"). A key
// id is the first 8 bytes of SHA-256 over the key's 64 bytes, in hex.

inline constexpr size_t kMaxStatementSize = 16384;

struct StatementExe {
  std::string Name;
  uint64_t Size = 0;
  std::string Sha256;  // lower-case hex
};

struct StatementMod {
  std::string Url;
  uint64_t Size = 0;
  std::string Sha256;  // lower-case hex
  std::string Sha1;    // lower-case hex; may be empty
};

struct UpdateStatement {
  std::string Product;
  std::string Version;
  int64_t Issued = 0;   // seconds since 1970, UTC
  int64_t Expires = 0;  // seconds since 1970, UTC
  StatementExe Exe;
  std::optional<StatementMod> Mod;
  std::string Json;      // the signed JSON line as published, without its LF
  std::string SignedBy;  // the id of the key whose sig verified
};

enum class StatementOutcome {
  kVerified,  // `statement` holds the record
  kRefused,   // not a statement that verifies; `reason` says why
  kFacility,  // the crypto facility failed; `reason` names the call and status
};

struct StatementCheck {
  StatementOutcome outcome = StatementOutcome::kRefused;
  UpdateStatement statement;
  std::string reason;  // in English, for logs and tools; never shown to players
};

// Reads `text` strictly: a CR, a missing final LF, more than 16 KiB, a line
// of any other form, or no sig line refuses the whole text. Signatures are
// checked before any field of the JSON line is read: the statement holds
// when a sig by one of `trustedKeys` (64 bytes each) or by a key that a cert
// line of one of them certified verifies. A sig or cert by an unknown key is
// skipped. Then the JSON line must be one object with the fields above
// ("mod" optional, unknown keys ignored) and a version of the form that
// compareVersions reads. A facility fault refuses too, as kFacility, unless
// another sig verified regardless.
StatementCheck readStatement(std::string_view text, const std::vector<std::string>& trustedKeys);

// The fields of a JSON line, by the rules above. Only for a line whose
// signature has verified; readStatement calls it so.
Result<UpdateStatement> decodeStatementLine(std::string_view line);

// The id of a 64-byte key, or the digest facility's error.
Result<std::string> keyId(std::string_view key);

// Orders versions MAJOR.MINOR.PATCH[.BUILD][-LABEL] by their numbers (a
// missing BUILD is 0); the same numbers with a label come before those
// without, and two labels compare as semantic versioning's pre-releases do.
// nullopt when either is not of that form.
std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b);
