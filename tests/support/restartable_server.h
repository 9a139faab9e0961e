#pragma once

#include "devserver/dev_server.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quorvel::test {

/// A development server that can be stopped and started again on the same port over the same data, so that a
/// client sees the service go away and come back.
class RestartableServer {
public:
    explicit RestartableServer(devserver::DevServerOptions options = {}) : _options(std::move(options))
    {
        _options.dataDir = _dir.path();
        _options.port = 0;
        start();
        _options.port = _server->port();
    }
    void start()
    {
        _server = std::make_unique<devserver::DevServer>(_options);
        _server->start();
    }
    void stop() { _server.reset(); }
    devserver::DevServer &server() { return *_server; }
    QUrl apiBaseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(_options.port)); }
    devserver::CreatedAccount addAccount(const QString &address)
    {
        return _server->addAccount({address, QStringLiteral("correct horse battery staple"), {}, false, false,
                                    devserver::kDefaultQuotaBytes});
    }
    QString token(const devserver::CreatedAccount &account)
    {
        return _server->store().accounts().issueToken(account.id, devserver::TokenKind::session, 0);
    }

private:
    QTemporaryDir _dir;
    devserver::DevServerOptions _options;
    std::unique_ptr<devserver::DevServer> _server;
};

} // namespace quorvel::test
