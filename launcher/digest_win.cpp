#include "digest.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "os_error_win.h"

namespace {

// An algorithm provider, opened on first use and kept for the life of the
// process: opening one is costly, and every hash object can share it.
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  DWORD length = 0;  // of the digest, in bytes
  Error error;       // why it could not be opened
};

Error bcryptError(const char* call, NTSTATUS status) {
  return Error(std::string(call) + ": " + ntStatusText(status));
}

Provider openProvider(const wchar_t* algorithm) {
  Provider p;
  if (NTSTATUS s = BCryptOpenAlgorithmProvider(&p.alg, algorithm, nullptr, 0); s < 0) {
    p.alg = nullptr;
    p.error = bcryptError("BCryptOpenAlgorithmProvider", s);
    return p;
  }
  ULONG got = 0;
  if (NTSTATUS s = BCryptGetProperty(p.alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&p.length),
                                     sizeof p.length, &got, 0);
      s < 0) {
    p.error = bcryptError("BCryptGetProperty", s);
  }
  return p;
}

const Provider& provider(DigestKind kind) {
  if (kind == DigestKind::kSha1) {
    static const Provider sha1 = openProvider(BCRYPT_SHA1_ALGORITHM);
    return sha1;
  }
  static const Provider sha256 = openProvider(BCRYPT_SHA256_ALGORITHM);
  return sha256;
}

}  // namespace

struct Digest::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  Error error;  // the first failure; nothing is done after it
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  State& s = *state_;
  const Provider& p = provider(kind);
  if (p.error) {
    s.error = p.error;
    return;
  }
  s.length = p.length;
  if (NTSTATUS status = BCryptCreateHash(p.alg, &s.hash, nullptr, 0, nullptr, 0, 0); status < 0) {
    s.hash = nullptr;
    s.error = bcryptError("BCryptCreateHash", status);
  }
}

Digest::~Digest() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

void Digest::add(std::string_view data) {
  // BCryptHashData takes at most 4 GiB less one byte at a time.
  while (!state_->error && !data.empty()) {
    ULONG chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    NTSTATUS status = BCryptHashData(
        state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0);
    if (status < 0) state_->error = bcryptError("BCryptHashData", status);
    data.remove_prefix(chunk);
  }
}

Result<std::string> Digest::finish() {
  if (state_->error) return state_->error;
  unsigned char digest[64];
  if (state_->length > sizeof digest) {
    return Error("BCryptGetProperty: a digest of " + std::to_string(state_->length) + " bytes");
  }
  if (NTSTATUS status = BCryptFinishHash(state_->hash, digest, state_->length, 0); status < 0) {
    return bcryptError("BCryptFinishHash", status);
  }
  return std::string(reinterpret_cast<const char*>(digest), state_->length);
}
