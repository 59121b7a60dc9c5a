#include "signature.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "digest.h"
#include "os_error_win.h"

namespace {

// STATUS_INVALID_SIGNATURE: the one answer that says the signature is wrong.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

Error facilityError(const char* call, NTSTATUS status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  return Error(std::string(call) + " returned " + hex + ": " + ntStatusText(status));
}

// The provider is opened once for the process: opening one is costly.
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS status = 0;
};

const Provider& provider() {
  static const Provider p = [] {
    Provider q;
    q.status = BCryptOpenAlgorithmProvider(&q.alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (q.status < 0) q.alg = nullptr;
    return q;
  }();
  return p;
}

struct KeyHandle {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~KeyHandle() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

}  // namespace

Result<SignatureCheck> verifyP256(std::string_view key, std::string_view message,
                                  std::string_view signature) {
  if (key.size() != kP256KeySize || signature.size() != kP256SignatureSize) {
    return Error("verifyP256: a key of " + std::to_string(key.size()) + " and a signature of " +
                 std::to_string(signature.size()) + " bytes");
  }
  const Provider& p = provider();
  if (p.alg == nullptr) return facilityError("BCryptOpenAlgorithmProvider", p.status);

  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB) + kP256KeySize, '\0');
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.data(), kP256KeySize);
  KeyHandle k;
  // Import need not check that the point is on the curve (Wine does not);
  // such a key fails at the verification instead.
  if (NTSTATUS s = BCryptImportKeyPair(p.alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &k.handle,
                                       reinterpret_cast<PUCHAR>(blob.data()),
                                       static_cast<ULONG>(blob.size()), 0);
      s < 0) {
    k.handle = nullptr;
    return facilityError("BCryptImportKeyPair", s);
  }

  Digest digest(DigestKind::kSha256);
  digest.add(message);
  Result<std::string> hex = digest.hex();
  if (!hex.ok()) return hex.error();
  unsigned char hash[32];
  for (size_t i = 0; i < sizeof hash; i++) {
    hash[i] = static_cast<unsigned char>(std::stoi(hex->substr(2 * i, 2), nullptr, 16));
  }
  std::string rs(signature);
  NTSTATUS s =
      BCryptVerifySignature(k.handle, nullptr, hash, sizeof hash,
                            reinterpret_cast<PUCHAR>(rs.data()), static_cast<ULONG>(rs.size()), 0);
  if (s >= 0) return SignatureCheck::kValid;
  if (s == kInvalidSignature) return SignatureCheck::kInvalid;
  return facilityError("BCryptVerifySignature", s);
}
