#include "digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  Error error;  // the first failure; nothing is done after it
};

namespace {

// OpenSSL's text for the oldest error it queued, the queue left empty for
// the next call.
Error openSslError(const char* call) {
  unsigned long code = ERR_get_error();
  std::string text = "no error queued";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return Error(std::string(call) + ": " + text);
}

}  // namespace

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
