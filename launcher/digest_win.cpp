#include "digest.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

struct Digest::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  bool ok = false;  // false once any step failed
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  State& s = *state_;
  const wchar_t* algorithm =
      kind == DigestKind::kSha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  ULONG got = 0;
  s.ok = BCryptOpenAlgorithmProvider(&s.alg, algorithm, nullptr, 0) >= 0 &&
         BCryptGetProperty(s.alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&s.length),
                           sizeof s.length, &got, 0) >= 0 &&
         BCryptCreateHash(s.alg, &s.hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

Digest::~Digest() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->alg != nullptr) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Digest::add(std::string_view data) {
  // BCryptHashData takes at most 4 GiB less one byte at a time.
  while (state_->ok && !data.empty()) {
    ULONG chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    state_->ok =
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       chunk, 0) >= 0;
    data.remove_prefix(chunk);
  }
}

std::string Digest::finish() {
  unsigned char digest[64];
  if (!state_->ok || state_->length > sizeof digest ||
      BCryptFinishHash(state_->hash, digest, state_->length, 0) < 0) {
    return std::string();
  }
  state_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), state_->length);
}
