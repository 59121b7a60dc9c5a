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

// The TLS option bits (CURLOPT_SSL_OPTIONS) for connections to servers and
// to proxies. On Windows, Schannel's revocation check is best effort: a
// certificate known to be revoked fails, a revocation server that cannot be
// reached does not. Verification itself is never loosened.
long tlsOptions();

// True once the socket's TCP connection is established.
bool socketConnected(curl_socket_t socket);

// Memory straight from the operating system, for the blocks of a body whose
// length is not known: freeing returns it at once, whatever the C library's
// allocator would keep. allocatePages gives nullptr when none is left.
char* allocatePages(size_t size);
void freePages(char* data, size_t size);

// Faults in the whole pages of [data, data + size), which are about to be
// written, in one call where the system can (Linux 5.14 and later): cheaper
// than a fault per page as the bytes arrive. Elsewhere it does nothing; the
// writes fault the pages in as they go.
void adviseFill(char* data, size_t size);
