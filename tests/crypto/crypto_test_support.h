#pragma once
// Small helpers shared by the crypto tests.

#include "quorvel_crypto/src/bytes.h"

#include <QString>

namespace quorvel::test {

inline QByteArray hex(const char *text)
{
    return crypto::fromHex(QString::fromLatin1(text));
}

/// The message of the `Error` that `call` raises, or "<no error>".
template <typename Error, typename Call>
QString errorOf(Call call)
{
    try {
        call();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace quorvel::test
