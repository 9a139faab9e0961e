/*
 * Lets a later start of the program pass its arguments over a local socket to the one already
 * running. A start first tries to send, and becomes the server itself only when nobody takes the
 * arguments. The sender blocks until a reply byte arrives, while the receiver works from the event
 * loop, gathering bytes until a frame is complete and then emitting argumentsReceived. Both ends
 * must agree on the stream version and the reply byte.
 */
#include "quorvel/platform/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace quorvel {

namespace {

// The running program answers each hand-over with one byte, so the later start knows it was taken before exiting.
constexpr char kTaken = '\x01';

QByteArray encoded(const QStringList &arguments)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << arguments;
    return bytes;
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), _name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() const
{
    // The runtime folder is the user's own (0700, on XDG systems checked by Qt); without one, a folder of our own
    // under the temporary folder, made owner-only below.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/quorvel-") + qEnvironmentVariable("USER", QStringLiteral("user"));
    }
    return folder + u'/' + _name + QStringLiteral(".socket");
}

bool SingleInstance::isListening() const
{
    return _server != nullptr && _server->isListening();
}

// True means a running program took the arguments. False usually means this process now listens,
// but it also covers a failed second hand-over, which isListening() tells apart.
bool SingleInstance::handOverOrListen(const QStringList &arguments, int timeoutMs)
{
    if (handOver(arguments, timeoutMs)) {
        return true;
    }
    if (listen()) {
        return false;
    }
    // Another start won the race to listen between our two tries: it is the running program now.
    return handOver(arguments, timeoutMs);
}

// The timeout applies to each wait separately, so one call can block for several times timeoutMs.
bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    const QByteArray payload = encoded(arguments);
    // The length goes first because a socket keeps no message borders. An empty list encodes as a
    // 4-byte count, so its prefix holds 4 and the frame is 8 bytes.
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    socket.write(frame + payload);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.read(1) == QByteArray(1, kTaken);
}

bool SingleInstance::listen()
{
    const QString path = socketPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        // Nobody answered on it a moment ago: a socket file left by a program that crashed.
        QLocalSocket probe;
        // The file may be removed only once this probe fails, since removing it under a live
        // server would cut that server off from later starts.
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            delete server;
            return false;
        }
    }
    _server = server;
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    // Several connections can be waiting when this runs, so the queue is drained until it returns
    // null.
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32))) {
                return;
            }
            quint32 size = 0;
            // Peeking leaves the prefix in the buffer, so a frame arriving in pieces is measured
            // afresh from its start on each readyRead.
            QDataStream(socket->peek(sizeof(quint32))) >> size;
            if (size > kMaxHandOverBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + size)) {
                return;
            }
            socket->read(sizeof(quint32));
            QDataStream in(socket->read(size));
            in.setVersion(QDataStream::Qt_6_4);
            QStringList arguments;
            in >> arguments;
            if (in.status() != QDataStream::Ok) {
                socket->abort();
                return;
            }
            // The reply is flushed before the signal, so slow work in a directly connected slot
            // cannot make the sender time out.
            socket->write(QByteArray(1, kTaken));
            socket->flush();
            emit argumentsReceived(arguments);
        });
    }
}

} // namespace quorvel
