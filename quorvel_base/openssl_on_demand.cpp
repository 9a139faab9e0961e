// The client's OpenSSL, loaded the first time it is used instead of at start. libcrypto is a large library bound
// in full when it loads (its tables and relocated data cost 1.4 MB of memory and milliseconds before the first
// frame), while the sign-in screen needs none of it and a signed-in start first needs it on a worker thread.
// Off: configure with -DQUORVEL_OPENSSL_ON_DEMAND=OFF, and the program links libcrypto as every other one does.
//
// Each OpenSSL function the crypto core calls is defined here under its own name: the first call of each looks
// the real one up (loading the library on the very first), later calls go straight to it. The definitions take
// their types from OpenSSL's own declarations, so a signature that does not match fails to compile. Linked into
// the client with --as-needed, they leave libcrypto out of its start-up libraries; a function missing here
// brings that library back at start (test_openssl_on_demand names it), it never breaks a call.
//
// A library that cannot be loaded, or lacks a function, is a MissingLibrary error thrown from the call that
// needed it, which the caller reports like any other failure. QUORVEL_LIBCRYPTO names another file to load
// (the tests use it to try a missing one).

#include "quorvel_base/process_tuning.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <QByteArray>
#include <QString>

#include <dlfcn.h>

#include <atomic>

namespace {

using quorvel::tuning::MissingLibrary;

QByteArray libcryptoName()
{
    const QByteArray configured = qgetenv("QUORVEL_LIBCRYPTO");
    return configured.isEmpty() ? QByteArray(QUORVEL_LIBCRYPTO_SONAME) : configured;
}

[[noreturn]] void unavailable(const QByteArray &reason)
{
    throw MissingLibrary(QStringLiteral("Quorvel needs OpenSSL 3 (%1), which could not be loaded: %2")
                             .arg(QString::fromUtf8(libcryptoName()), QString::fromUtf8(reason)));
}

void *libcrypto()
{
    // Tried again on the next call after a failure, so that installing the library helps without a restart.
    static std::atomic<void *> handle = nullptr;
    if (void *loaded = handle.load(std::memory_order_acquire)) {
        return loaded;
    }
    void *library = dlopen(libcryptoName().constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        unavailable(dlerror());
    }
    handle.store(library, std::memory_order_release);
    return library;
}

void *lookUp(const char *name)
{
    void *function = dlsym(libcrypto(), name);
    if (function == nullptr) {
        unavailable(QByteArray("it has no ") + name);
    }
    return function;
}

} // namespace

// `name` with the parameters `params`, passing on `args`.
#define QUORVEL_ON_DEMAND(result, name, params, args)                                                          \
    result name params                                                                                         \
    {                                                                                                          \
        static const auto real = reinterpret_cast<decltype(&name)>(lookUp(#name));                             \
        return real args;                                                                                      \
    }

extern "C" {

QUORVEL_ON_DEMAND(EVP_CIPHER_CTX *, EVP_CIPHER_CTX_new, (void), ())
QUORVEL_ON_DEMAND(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
QUORVEL_ON_DEMAND(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void *ptr), (ctx, type, arg, ptr))
QUORVEL_ON_DEMAND(const EVP_CIPHER *, EVP_aes_256_gcm, (void), ())
QUORVEL_ON_DEMAND(int, EVP_EncryptInit_ex,
                  (EVP_CIPHER_CTX * ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
                   const unsigned char *iv),
                  (ctx, cipher, impl, key, iv))
QUORVEL_ON_DEMAND(int, EVP_EncryptUpdate,
                  (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl, const unsigned char *in, int inl),
                  (ctx, out, outl, in, inl))
QUORVEL_ON_DEMAND(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl), (ctx, out, outl))
QUORVEL_ON_DEMAND(int, EVP_DecryptInit_ex,
                  (EVP_CIPHER_CTX * ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
                   const unsigned char *iv),
                  (ctx, cipher, impl, key, iv))
QUORVEL_ON_DEMAND(int, EVP_DecryptUpdate,
                  (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl, const unsigned char *in, int inl),
                  (ctx, out, outl, in, inl))
QUORVEL_ON_DEMAND(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl), (ctx, out, outl))

QUORVEL_ON_DEMAND(EVP_MD_CTX *, EVP_MD_CTX_new, (void), ())
QUORVEL_ON_DEMAND(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
QUORVEL_ON_DEMAND(const EVP_MD *, EVP_sha256, (void), ())
QUORVEL_ON_DEMAND(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD *type, ENGINE *impl), (ctx, type, impl))
QUORVEL_ON_DEMAND(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void *d, size_t cnt), (ctx, d, cnt))
QUORVEL_ON_DEMAND(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char *md, unsigned int *s), (ctx, md, s))
QUORVEL_ON_DEMAND(int, EVP_DigestSignInit,
                  (EVP_MD_CTX * ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *pkey),
                  (ctx, pctx, type, e, pkey))
QUORVEL_ON_DEMAND(int, EVP_DigestSign,
                  (EVP_MD_CTX * ctx, unsigned char *sigret, size_t *siglen, const unsigned char *tbs, size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))
QUORVEL_ON_DEMAND(int, EVP_DigestVerifyInit,
                  (EVP_MD_CTX * ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *pkey),
                  (ctx, pctx, type, e, pkey))
QUORVEL_ON_DEMAND(int, EVP_DigestVerify,
                  (EVP_MD_CTX * ctx, const unsigned char *sigret, size_t siglen, const unsigned char *tbs,
                   size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))

QUORVEL_ON_DEMAND(EVP_PKEY *, EVP_PKEY_new_raw_private_key,
                  (int type, ENGINE *e, const unsigned char *priv, size_t len), (type, e, priv, len))
QUORVEL_ON_DEMAND(EVP_PKEY *, EVP_PKEY_new_raw_public_key, (int type, ENGINE *e, const unsigned char *pub, size_t len),
                  (type, e, pub, len))
QUORVEL_ON_DEMAND(int, EVP_PKEY_get_raw_public_key, (const EVP_PKEY *pkey, unsigned char *pub, size_t *len),
                  (pkey, pub, len))
QUORVEL_ON_DEMAND(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))

QUORVEL_ON_DEMAND(unsigned char *, HMAC,
                  (const EVP_MD *evp_md, const void *key, int key_len, const unsigned char *data, size_t data_len,
                   unsigned char *md, unsigned int *md_len),
                  (evp_md, key, key_len, data, data_len, md, md_len))
QUORVEL_ON_DEMAND(int, PKCS5_PBKDF2_HMAC,
                  (const char *pass, int passlen, const unsigned char *salt, int saltlen, int iter,
                   const EVP_MD *digest, int keylen, unsigned char *out),
                  (pass, passlen, salt, saltlen, iter, digest, keylen, out))
QUORVEL_ON_DEMAND(EVP_KDF *, EVP_KDF_fetch, (OSSL_LIB_CTX * libctx, const char *algorithm, const char *properties),
                  (libctx, algorithm, properties))
QUORVEL_ON_DEMAND(EVP_KDF_CTX *, EVP_KDF_CTX_new, (EVP_KDF * kdf), (kdf))
QUORVEL_ON_DEMAND(void, EVP_KDF_CTX_free, (EVP_KDF_CTX * ctx), (ctx))
QUORVEL_ON_DEMAND(int, EVP_KDF_derive, (EVP_KDF_CTX * ctx, unsigned char *key, size_t keylen, const OSSL_PARAM params[]),
                  (ctx, key, keylen, params))
QUORVEL_ON_DEMAND(OSSL_PARAM, OSSL_PARAM_construct_octet_string, (const char *key, void *buf, size_t bsize),
                  (key, buf, bsize))
QUORVEL_ON_DEMAND(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char *key, char *buf, size_t bsize),
                  (key, buf, bsize))
QUORVEL_ON_DEMAND(OSSL_PARAM, OSSL_PARAM_construct_end, (void), ())

} // extern "C"
