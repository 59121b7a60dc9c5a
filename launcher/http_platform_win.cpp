#include "http_platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Schannel verifies against the Windows certificate store; nothing replaces it.
TrustOverrides trustOverrides() {
  return {};
}

bool socketConnected(curl_socket_t socket) {
  sockaddr_storage peer;
  int length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}
