#pragma once

#include <string_view>

#include "error.h"

// ECDSA over P-256 with SHA-256, through the system's crypto facility
// (BCrypt on Windows, OpenSSL's libcrypto elsewhere).

inline constexpr size_t kP256KeySize = 64;        // X‖Y, big-endian, 32 bytes each
inline constexpr size_t kP256SignatureSize = 64;  // r‖s, big-endian, 32 bytes each

enum class SignatureCheck { kValid, kInvalid };

// Whether `signature` is a signature by `key` over `message`. kInvalid for
// any signature that does not verify, whatever its bytes. An error means the
// facility itself failed (a provider missing, a key it refused, a call that
// did not answer): its text names the call and the facility's status, and it
// says nothing about the signature. A key or signature of the wrong size is
// such an error too, since no caller should pass one.
Result<SignatureCheck> verifyP256(std::string_view key, std::string_view message,
                                  std::string_view signature);
