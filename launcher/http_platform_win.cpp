#include "http_platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise bring the old winsock.
#include <windows.h>

// Schannel verifies against the Windows certificate store; nothing replaces it.
TrustOverrides trustOverrides() {
  return {};
}

// Schannel fails the handshake when it cannot reach the revocation server
// (CRYPT_E_REVOCATION_OFFLINE), as behind firewalls, captive portals and
// TLS-inspecting security programs, where the player can do nothing about
// it; a certificate that is known to be revoked still fails.
long tlsOptions() {
  return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

bool socketConnected(curl_socket_t socket) {
  sockaddr_storage peer;
  int length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

char* allocatePages(size_t size) {
  return static_cast<char*>(
      ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void freePages(char* data, size_t) {
  if (data != nullptr) ::VirtualFree(data, 0, MEM_RELEASE);
}

// Windows has no call that maps private pages for writing ahead of the
// writes: PrefetchVirtualMemory brings pages in from disk but leaves them
// out of the working set, so the first write still faults; VirtualLock maps
// them but only up to the working set's minimum; large pages need a
// privilege that players do not have. The copy faults each page in as it
// reaches it.
void adviseFill(char*, size_t) {}
