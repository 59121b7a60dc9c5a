#include "http_platform.h"

#include <sys/socket.h>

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

bool socketConnected(curl_socket_t socket) {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}
