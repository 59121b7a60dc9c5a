#include "digest.h"

#include "fs.h"

Result<std::string> sha1Hex(std::string_view data) {
  Digest digest(DigestKind::kSha1);
  digest.add(data);
  return digest.hex();
}

Result<std::string> sha256Hex(std::string_view data) {
  Digest digest(DigestKind::kSha256);
  digest.add(data);
  return digest.hex();
}

Result<std::string> Digest::hex() {
  Result<std::string> bytes = finish();
  if (!bytes.ok()) {
    return Error::wrap(kind_ == DigestKind::kSha1 ? "SHA1 계산 실패: %w" : "SHA256 계산 실패: %w",
                       bytes.error());
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : *bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string sha1File(const std::string& path) {
  Digest digest(DigestKind::kSha1);
  Error err = readFileBlocks(path, [&digest](std::string_view block) {
    digest.add(block);
    return Error();
  });
  if (err) return "";
  Result<std::string> text = digest.hex();
  return text.ok() ? *text : "";
}
