#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error.h"

// Digests as lower-case hexadecimal text, two digits per byte, high nibble
// first. When the system's facility (OpenSSL, BCrypt) fails, the error reads
// "SHA1 계산 실패: " or "SHA256 계산 실패: ", then the call and the
// facility's own message: a broken facility never passes for a digest that
// differs.
Result<std::string> sha1Hex(std::string_view data);
Result<std::string> sha256Hex(std::string_view data);

// The SHA-1 text of the file's content, read in blocks whatever its size;
// empty when it cannot be read (missing, a folder, locked, a failed read) or
// its digest cannot be made. No published digest equals the empty text, so
// the caller fetches again, and that download reports the failure.
std::string sha1File(const std::string& path);

enum class DigestKind { kSha1, kSha256 };

// A digest of data that arrives in pieces, so that a large input need not be
// held whole: the same text as the functions above give for the pieces
// joined.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void add(std::string_view data);
  // The digest text of everything added, or the facility's first error.
  // Called once; nothing is added after.
  Result<std::string> hex();

 private:
  // The digest's bytes, or the facility's first error as "CALL: MESSAGE".
  Result<std::string> finish();

  DigestKind kind_;
  struct State;
  std::unique_ptr<State> state_;
};
