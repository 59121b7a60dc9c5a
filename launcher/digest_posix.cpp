#include "digest.h"

#include <openssl/evp.h>

#include "os_error_posix.h"

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  Error error;  // the first failure; nothing is done after it
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) {
    state_->error = openSslError("EVP_MD_CTX_new");
    return;
  }
  const EVP_MD* md = kind == DigestKind::kSha1 ? EVP_sha1() : EVP_sha256();
  if (EVP_DigestInit_ex(state_->ctx, md, nullptr) != 1) {
    state_->error = openSslError("EVP_DigestInit_ex");
  }
}

Digest::~Digest() {
  EVP_MD_CTX_free(state_->ctx);
}

void Digest::add(std::string_view data) {
  if (state_->error) return;
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
    state_->error = openSslError("EVP_DigestUpdate");
  }
}

Result<std::string> Digest::finish() {
  if (state_->error) return state_->error;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) {
    return openSslError("EVP_DigestFinal_ex");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}
