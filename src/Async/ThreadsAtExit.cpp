#include "Async/ThreadsAtExit.h"

#include <openssl/crypto.h>

namespace hv {

void keepCryptoThroughExit()
{
    // Only the first initialisation decides whether OpenSSL registers its exit handler.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace hv
