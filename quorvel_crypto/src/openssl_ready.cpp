#include "quorvel_crypto/src/openssl_ready.h"

#include <QThreadPool>

#include <openssl/evp.h>

namespace quorvel::crypto {

void prepareOpenSslInBackground()
{
    // Any call does: the first one loads the library.
    QThreadPool::globalInstance()->start([] { EVP_sha256(); });
}

} // namespace quorvel::crypto
