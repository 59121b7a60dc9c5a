#pragma once

#include <curl/curl.h>

#include <string>

// What the HTTP transport needs from the operating system.

// Trusted roots that replace the transport's defaults; empty fields keep
// them. On POSIX these are SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL reads
// them; on Windows the system's certificate store is used as it is.
struct TrustOverrides {
  std::string caFile;
  std::string caDir;
};
TrustOverrides trustOverrides();

// True once the socket's TCP connection is established.
bool socketConnected(curl_socket_t socket);
