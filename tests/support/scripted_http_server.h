#pragma once
// A loopback HTTP server that answers every request with a reply written by the test, byte for byte, and keeps
// what it received. For the cases the real development server cannot produce: an HTML error page, a JSON error
// sent as plain text, a reply that never comes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace quorvel::test {

struct ReceivedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer() override;

    /// http://127.0.0.1:{port}
    QUrl url() const;
    /// The reply to send to every following request; an empty reply keeps the request waiting (nothing is sent).
    void setReply(QByteArray rawReply) { _reply = std::move(rawReply); }
    /// A complete HTTP/1.1 reply with Content-Length and Connection: close.
    static QByteArray reply(int status, const QByteArray &contentType, const QByteArray &body);

    const QList<ReceivedRequest> &requests() const { return _requests; }
    /// Body bytes received so far on connections whose request is not complete yet.
    qint64 pendingBodyBytes() const;

signals:
    /// A complete request has arrived (before any reply is written).
    void received();

private:
    void readFrom(QTcpSocket *socket);

    QTcpServer _server;
    QByteArray _reply;
    QList<ReceivedRequest> _requests;
    QHash<QTcpSocket *, QByteArray> _buffers;
};

} // namespace quorvel::test
