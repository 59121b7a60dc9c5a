#include "http_platform.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "env.h"

TrustOverrides trustOverrides() {
  // OpenSSL's own default lookup (X509_get_default_cert_file_env) would
  // honour these, but libcurl passes its compiled-in bundle instead, so the
  // transport has to hand them on. An empty value counts as unset.
  TrustOverrides t;
  t.caFile = getEnv("SSL_CERT_FILE");
  t.caDir = getEnv("SSL_CERT_DIR");
  return t;
}

// OpenSSL, as libcurl uses it, checks no revocation: nothing to soften.
long tlsOptions() {
  return 0;
}

bool socketConnected(curl_socket_t socket) {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

char* allocatePages(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

void freePages(char* data, size_t size) {
  if (data != nullptr) ::munmap(data, size);
}

void adviseFill(char* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // An older kernel refuses the advice as unknown: ask it no more. Any other
  // failure (no memory left now) only costs the speed-up; the writes fault
  // the pages in themselves.
  static std::atomic<bool> refused{false};
  if (refused.load(std::memory_order_relaxed)) return;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin &&
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 &&
      errno == EINVAL) {
    refused.store(true, std::memory_order_relaxed);
  }
#else
  (void)data;
  (void)size;
#endif
}
