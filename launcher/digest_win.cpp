#include "digest.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace {

// Empty text when the system cannot make the digest; no published digest
// matches it.
std::string hexDigest(const wchar_t* algorithm, std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0) < 0) return std::string();
  std::string text;
  BCRYPT_HASH_HANDLE hash = nullptr;
  DWORD length = 0;
  ULONG got = 0;
  if (BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                        &got, 0) >= 0 &&
      BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
    bool ok = true;
    const char* p = data.data();
    size_t left = data.size();
    while (ok && left > 0) {
      ULONG chunk = left > 0x40000000 ? 0x40000000 : static_cast<ULONG>(left);
      ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(p)), chunk, 0) >= 0;
      p += chunk;
      left -= chunk;
    }
    unsigned char digest[64];
    if (ok && length <= sizeof digest && BCryptFinishHash(hash, digest, length, 0) >= 0) {
      static const char kDigits[] = "0123456789abcdef";
      for (DWORD i = 0; i < length; i++) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 15]);
      }
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return text;
}

}  // namespace

std::string sha1Hex(std::string_view data) {
  return hexDigest(BCRYPT_SHA1_ALGORITHM, data);
}
std::string sha256Hex(std::string_view data) {
  return hexDigest(BCRYPT_SHA256_ALGORITHM, data);
}
