#include "digest.h"

#include <openssl/evp.h>

static std::string hexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; i++) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 15]);
  }
  return text;
}

std::string sha1Hex(std::string_view data) {
  return hexDigest(EVP_sha1(), data);
}
std::string sha256Hex(std::string_view data) {
  return hexDigest(EVP_sha256(), data);
}
