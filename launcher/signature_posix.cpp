#include "signature.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace {

// OpenSSL's text for the oldest queued error, the queue left empty.
Error facilityError(const char* call, int status) {
  unsigned long code = ERR_get_error();
  std::string text = "no error queued";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return Error(std::string(call) + " returned " + std::to_string(status) + ": " + text);
}

// One DER INTEGER of a 32-byte big-endian magnitude: leading zero bytes
// dropped, a zero byte put back when the top bit would read as a sign.
void appendDerInteger(std::string& out, std::string_view magnitude) {
  size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == '\0') skip++;
  magnitude.remove_prefix(skip);
  const bool pad = (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0;
  out.push_back('\x02');
  out.push_back(static_cast<char>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(magnitude);
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, at most 72 bytes,
// so every length fits in one byte.
std::string derSignature(std::string_view rs) {
  std::string body;
  appendDerInteger(body, rs.substr(0, 32));
  appendDerInteger(body, rs.substr(32, 32));
  std::string der = "\x30";
  der.push_back(static_cast<char>(body.size()));
  return der + body;
}

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

Result<SignatureCheck> verifyP256(std::string_view key, std::string_view message,
                                  std::string_view signature) {
  if (key.size() != kP256KeySize || signature.size() != kP256SignatureSize) {
    return Error("verifyP256: a key of " + std::to_string(key.size()) + " and a signature of " +
                 std::to_string(signature.size()) + " bytes");
  }
  ERR_clear_error();
  // The uncompressed point: 0x04, X, Y.
  std::string point = "\x04";
  point.append(key);
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> keyCtx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!keyCtx) return facilityError("EVP_PKEY_CTX_new_from_name", 0);
  if (int s = EVP_PKEY_fromdata_init(keyCtx.get()); s != 1) {
    return facilityError("EVP_PKEY_fromdata_init", s);
  }
  EVP_PKEY* raw = nullptr;
  if (int s = EVP_PKEY_fromdata(keyCtx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params); s != 1) {
    return facilityError("EVP_PKEY_fromdata", s);
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md) return facilityError("EVP_MD_CTX_new", 0);
  if (int s = EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, pkey.get(),
                                      nullptr);
      s != 1) {
    return facilityError("EVP_DigestVerifyInit_ex", s);
  }
  const std::string der = derSignature(signature);
  int s = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // 0 is a signature that does not verify (r or s out of range included);
  // anything else below 1 is the facility failing.
  if (s == 1) return SignatureCheck::kValid;
  if (s == 0) {
    ERR_clear_error();
    return SignatureCheck::kInvalid;
  }
  return facilityError("EVP_DigestVerify", s);
}
