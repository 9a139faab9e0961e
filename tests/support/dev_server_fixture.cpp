/*
 * Runs a development server inside the test process on its own temporary folder, and creates
 * accounts and session tokens by calling it directly.
 */
#include "tests/support/dev_server_fixture.h"

#include <stdexcept>

namespace quorvel::test {

DevServerFixture::DevServerFixture(devserver::DevServerOptions options)
{
    if (!_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the development server");
    }
    options.dataDir = _dir.path();
    // Port 0 lets the system pick a free port, whatever the caller passed.
    options.port = 0;
    _server = std::make_unique<devserver::DevServer>(std::move(options));
    _server->start();
}

// Members go in reverse order: the server is destroyed before the folder that holds its data.
DevServerFixture::~DevServerFixture() = default;

devserver::CreatedAccount DevServerFixture::addAccount(const QString &address, bool totp, const QString &passphrase)
{
    devserver::NewAccount account;
    account.address = address;
    account.passphrase = passphrase;
    account.totp = totp;
    return _server->addAccount(account);
}

QString DevServerFixture::sessionToken(const devserver::CreatedAccount &account)
{
    return _server->store().accounts().issueToken(account.id, devserver::TokenKind::session, 0);
}

} // namespace quorvel::test
