// The development server's routes, driven through the transport-neutral request the HTTP front hands them, so
// every handler sees fuzzed methods, paths, queries, headers and bodies. Whatever comes in, the answer is a reply:
// a handler's exception must become 4xx, and a 5xx is a finding.
//
// Input, as text: "METHOD TARGET" on the first line, "name: value" header lines, a blank line, then the body.
// "$TOKEN" in a header value stands for a signed-in session of ann@quorvel.test, "$CHANNEL" in the target for an
// open sign-in channel, so the routes behind the session check are reached.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

#include "devserver/account_store.h"
#include "devserver/dev_server.h"
#include "devserver/http_exchange.h"

#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorvel::fuzz {
namespace {

using namespace quorvel::devserver;

struct Server {
    QTemporaryDir folder;
    std::unique_ptr<DevServer> server;
    QString accountId;
    QString channelId;
    QByteArray token;

    Server()
    {
        DevServerOptions options;
        options.dataDir = folder.path();
        options.clock = [] { return qint64(1'790'000'000'000); }; // fixed, so a run replays the same way
        server = std::make_unique<DevServer>(options);
        NewAccount ann;
        ann.address = QStringLiteral("ann@quorvel.test");
        ann.passphrase = QStringLiteral("fuzz passphrase");
        accountId = server->addAccount(ann).id;
        NewAccount bob = ann;
        bob.address = QStringLiteral("bob@quorvel.test");
        (void)server->addAccount(bob);
        NewSignInChannel browser;
        browser.browserPublicKey = QByteArray(32, '\x11');
        browser.origin = QStringLiteral("http://127.0.0.1:8787");
        browser.userAgent = QStringLiteral("fuzz");
        browser.ip = QStringLiteral("127.0.0.1");
        channelId = server->openSignInChannel(browser).id;
        renewToken();
    }

    void renewToken() { token = server->store().accounts().issueToken(accountId, TokenKind::session, 0).toUtf8(); }
};

Server &server()
{
    static Server instance;
    return instance;
}

HttpRequest requestOf(QByteArrayView input, Server &s)
{
    HttpRequest request;
    const qsizetype headEnd = input.indexOf(QByteArrayView("\n\n"));
    const QByteArrayView head = headEnd < 0 ? input : input.first(headEnd);
    request.body = headEnd < 0 ? QByteArray() : input.sliced(headEnd + 2).toByteArray();
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QByteArray requestLine = lines.value(0);
    const qsizetype space = requestLine.indexOf(' ');
    request.method = space < 0 ? requestLine : requestLine.first(space);
    QString target = QString::fromUtf8(space < 0 ? QByteArray("/") : requestLine.sliced(space + 1));
    target.replace(QStringLiteral("$CHANNEL"), s.channelId);
    const QUrl url(QStringLiteral("http://127.0.0.1:8787") + target);
    request.path = url.path();
    request.query = QUrlQuery(url);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            QByteArray value = lines[i].sliced(colon + 1).trimmed();
            value.replace("$TOKEN", s.token);
            request.headers.insert(lines[i].first(colon).trimmed().toLower(), value);
        }
    }
    return request;
}

void runRoutes(QByteArrayView input)
{
    Server &s = server();
    const HttpRequest request = requestOf(input, s);
    const HttpReply reply = s.server->dispatch(request);
    if (reply.status >= 500) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", request.method.constData(), qPrintable(request.path),
                     reply.status, reply.body.constData());
        std::abort();
    }
    // Signing out or changing the passphrase ends the session the next inputs rely on.
    if (request.path.contains(QLatin1String("logout")) || request.path.contains(QLatin1String("password"))) {
        s.renewToken();
    }
}

} // namespace

const FuzzTarget kDevserverRoutes{"devserver_routes", runRoutes, nullptr};

} // namespace quorvel::fuzz
