#include "quorvel/client/platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QtEndian>

#include <optional>

namespace quorvel {

namespace {

// The running program answers each hand-over with one byte, so the later start knows it was taken before exiting.
constexpr char kTaken = '\x01';

constexpr qsizetype kLengthBytes = 4;

/// A hand-over on the wire: the length of the JSON text (4 bytes, big-endian), then a JSON array of strings.
QByteArray framed(const QStringList &arguments)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray frame(kLengthBytes, '\0');
    qToBigEndian(quint32(json.size()), frame.data());
    return frame + json;
}

/// The arguments in `json`, or nothing when it is not an array of strings.
std::optional<QStringList> argumentsIn(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray()) {
        return std::nullopt;
    }
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString()) {
            return std::nullopt;
        }
        arguments.append(value.toString());
    }
    return arguments;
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

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(framed(arguments));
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
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < kLengthBytes) {
                return;
            }
            const quint32 size = qFromBigEndian<quint32>(socket->peek(kLengthBytes).constData());
            if (size > kMaxHandOverBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < kLengthBytes + qint64(size)) {
                return;
            }
            socket->read(kLengthBytes);
            const std::optional<QStringList> arguments = argumentsIn(socket->read(size));
            if (!arguments) {
                socket->abort();
                return;
            }
            socket->write(QByteArray(1, kTaken));
            socket->flush();
            emit argumentsReceived(*arguments);
        });
    }
}

} // namespace quorvel
