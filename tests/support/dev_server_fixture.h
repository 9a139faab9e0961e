#pragma once
// The development server started in-process for one test: a temporary data folder, 127.0.0.1, an ephemeral port.

#include "devserver/dev_server.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quorvel::test {

class DevServerFixture {
public:
    static inline const QString kPassphrase = QStringLiteral("correct horse battery staple");

    /// Starts the server; `options.dataDir` and `options.port` are filled in here.
    explicit DevServerFixture(devserver::DevServerOptions options = {});
    ~DevServerFixture();

    devserver::DevServer &server() { return *_server; }
    /// The API base URL to give an ApiClient.
    QUrl apiBaseUrl() const { return _server->apiBaseUrl(); }

    /// Creates an account as its activation would (one Argon2id derivation, ~0.2 s, more under sanitizers).
    /// The result carries the seed and the auth key, so tests can sign in or unlock without deriving again.
    devserver::CreatedAccount addAccount(const QString &address = QStringLiteral("alice@quorvel.test"),
                                         bool totp = false, const QString &passphrase = kPassphrase);
    /// A session token for the account, issued directly (no HTTP, no code step).
    QString sessionToken(const devserver::CreatedAccount &account);

private:
    QTemporaryDir _dir;
    std::unique_ptr<devserver::DevServer> _server;
};

} // namespace quorvel::test
