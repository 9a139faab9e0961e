#include "quorvel_crypto/src/openssl_ready.h"

#include <QThreadPool>

#include <openssl/evp.h>

#include <exception>

namespace quorvel::crypto {

void prepareOpenSslInBackground()
{
    // Any call does: the first one loads the library. Should it be missing, the call that needs it says so.
    QThreadPool::globalInstance()->start([] {
        try {
            EVP_sha256();
        } catch (const std::exception &) {
        }
    });
}

} // namespace quorvel::crypto
