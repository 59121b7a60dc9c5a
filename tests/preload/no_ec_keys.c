/* Preloaded into a native build, it stands for a libcrypto that cannot make
   EC keys, as one configured without the provider that holds them: every
   key import fails with an error queued, as libcrypto's own refusal does.
   Digests and everything else stay libcrypto's. */
#include <openssl/err.h>
#include <openssl/evp.h>

int EVP_PKEY_fromdata(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM params[]) {
  (void)ctx;
  (void)ppkey;
  (void)selection;
  (void)params;
  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  return 0;
}
