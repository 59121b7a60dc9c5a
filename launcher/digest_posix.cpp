#include "digest.h"

#include <openssl/evp.h>

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  bool ok = false;  // false once any step failed
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  const EVP_MD* md = kind == DigestKind::kSha1 ? EVP_sha1() : EVP_sha256();
  state_->ok = state_->ctx != nullptr && EVP_DigestInit_ex(state_->ctx, md, nullptr) == 1;
}

Digest::~Digest() {
  EVP_MD_CTX_free(state_->ctx);
}

void Digest::add(std::string_view data) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx, data.data(), data.size()) == 1;
}

std::string Digest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) return std::string();
  state_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), length);
}
