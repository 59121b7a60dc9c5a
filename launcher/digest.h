#pragma once

#include <memory>
#include <string>
#include <string_view>

// Digests as lower-case hexadecimal text, two digits per byte, high nibble
// first. Empty text when the system cannot make the digest: no published
// digest matches it.
std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);

// The SHA-1 text of the file's content, read in blocks whatever its size;
// empty when it cannot be read (missing, a folder, locked, a failed read).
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
  // The digest text of everything added. Called once; nothing is added after.
  std::string hex();

 private:
  // The digest's bytes; empty when the system could not make it.
  std::string finish();

  struct State;
  std::unique_ptr<State> state_;
};
