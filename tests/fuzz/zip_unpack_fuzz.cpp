// The launcher archive comes from the network. Whatever its names and
// attributes, nothing may be created outside the destination, and a failure
// must read as an archive error or as a file-system error about a path inside
// the destination.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "zip_unpack.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArchiveErrors[] = {
    "zip: not a valid zip file",
    "zip: checksum error",
    "zip: unsupported compression algorithm",
    "zip: encrypted entries are not supported",
    "zip: out of memory",
};

// Operations whose errors name the path they failed on first.
constexpr std::string_view kFileOps[] = {"open ",  "write ", "close ",
                                         "chmod ", "mkdir ", "rename "};

bool knownError(std::string_view message, const std::string& destWin) {
  for (std::string_view text : kArchiveErrors) {
    if (message == text) return true;
  }
  for (std::string_view op : kFileOps) {
    if (message.starts_with(op) && message.substr(op.size()).starts_with(destWin + "\\")) {
      return true;
    }
  }
  return false;
}

// Every path under `top` must be one of the destination's ancestors within
// the sandbox, the destination, or inside it.
void checkContained(const fs::path& top, const fs::path& dest) {
  const std::string destText = dest.native();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string p = it->path().native();
    const bool ancestor = destText.starts_with(p + "/");
    const bool inside = p == destText || p.starts_with(destText + "/");
    if (!ancestor && !inside) fuzzFail("created outside the destination: " + p);
  }
  if (ec) fuzzFail("cannot walk the sandbox: " + ec.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path top = fuzzScratchDir("zip");
  // The destination lies a few levels down, so that a name that climbs out
  // lands somewhere the walk sees.
  const fs::path dest = top / "a" / "b" / "D";
  std::error_code ec;
  fs::remove_all(top / "a", ec);
  fs::create_directories(dest, ec);
  if (ec) fuzzFail("cannot make the destination: " + ec.message());

  std::string destWin = dest.native();
  for (char& c : destWin) {
    if (c == '/') c = '\\';
  }
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  Error e = unpackZip(archive, destWin, "prismlauncher.exe");
  if (e && !knownError(e.message(), destWin)) fuzzFail("unexpected error: " + e.message());
  checkContained(top, dest);
  return 0;
}
