#pragma once
// A loopback TCP proxy in front of a real server that can hold the server's replies: while held, every byte the
// server sends back waits in the proxy until release(). For the cases that need a reply to arrive late (a sign-out
// while a refresh is on its way) without changing what the server answers. Like a reverse proxy, it names the
// server in each request's Host (the server answers only requests that name it).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace quorvel::test {

class HoldingProxy : public QObject {
    Q_OBJECT
public:
    /// Forwards to 127.0.0.1:`port`.
    explicit HoldingProxy(quint16 port);
    ~HoldingProxy() override;

    /// `path` on the proxy, e.g. "/api".
    QUrl url(const QString &path) const;
    void hold() { _holding = true; }
    /// Sends what was held, and everything after it at once.
    void release();
    /// Bytes of replies waiting in the proxy.
    qint64 heldBytes() const;
    /// How many requests started with `requestLine` (e.g. "POST /api/mail/messages/move ") so far.
    qsizetype requestsStartingWith(const QByteArray &requestLine) const;

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray held;
        QByteArray unsent;   // what the client sent short of a whole request head
        qint64 bodyLeft = 0; // bytes of the current request's body still to pass unchanged
    };
    void accept();
    /// Passes what the client sent to the server, each request head with its Host naming the server.
    void forward(Pair &pair, const QByteArray &bytes);

    quint16 _port;
    QTcpServer _server;
    QList<Pair *> _pairs;
    bool _holding = false;
    QByteArray _sent; // everything the clients sent, in arrival order
};

} // namespace quorvel::test
