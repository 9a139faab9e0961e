#include "devserver/downloads_site.h"

#include "devserver/attachment_files.h"
#include "devserver/dev_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quorvel::devserver {

namespace {

const QString kIndexName = QStringLiteral("releases-index.json");
constexpr qint64 kChunkBytes = 64 * 1024;
// Kept in the socket's buffer at most, so a 200 MB archive never sits in memory.
constexpr qint64 kSocketBacklogBytes = 256 * 1024;

QByteArray statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

QByteArray headBlock(int status, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    for (const auto &[name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return head;
}

struct ByteRange {
    qint64 first = 0;
    qint64 last = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" within `size`. None for a header that is absent or not of
// that form (the whole file is then sent); `unsatisfiable` when it starts past the end.
std::optional<ByteRange> parseRange(const QByteArray &header, qint64 size, bool &unsatisfiable)
{
    unsatisfiable = false;
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (header.isEmpty() || !match.hasMatch() || (match.capturedLength(1) == 0 && match.capturedLength(2) == 0)) {
        return std::nullopt;
    }
    bool ok = false;
    if (match.capturedLength(1) == 0) {
        const qint64 suffix = match.captured(2).toLongLong(&ok);
        if (!ok || suffix == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        return ByteRange{std::max<qint64>(0, size - suffix), size - 1};
    }
    const qint64 first = match.captured(1).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    qint64 last = size - 1;
    if (match.capturedLength(2) > 0) {
        last = std::min(match.captured(2).toLongLong(&ok), size - 1);
        if (!ok) {
            return std::nullopt;
        }
    }
    if (first >= size || last < first) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{first, last};
}

// Streams bytes [first, last] of a file to a socket, writing more only as the socket drains. A child of the
// socket, so it ends with the connection.
class ArchiveStream : public QObject {
public:
    ArchiveStream(QTcpSocket *socket, const QString &path, ByteRange range, DownloadFaults &faults)
        : QObject(socket), _socket(socket), _file(path), _next(range.first), _last(range.last), _faults(faults)
    {
        _file.open(QIODevice::ReadOnly);
        _file.seek(range.first);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (_faults.chunkDelayMs <= 0) {
                pump();
            }
        });
        pump();
    }

private:
    void pump()
    {
        while (_next <= _last && _socket->state() == QAbstractSocket::ConnectedState &&
               _socket->bytesToWrite() < kSocketBacklogBytes) {
            qint64 want = std::min(kChunkBytes, _last - _next + 1);
            bool cut = false;
            if (_faults.cutAfterBytes >= 0 && want >= _faults.cutAfterBytes) {
                want = _faults.cutAfterBytes;
                cut = true;
            }
            QByteArray chunk = _file.read(want);
            if (chunk.size() != want) {
                _socket->abort();
                return;
            }
            if (_faults.flipByteAt >= _next && _faults.flipByteAt < _next + want) {
                chunk[_faults.flipByteAt - _next] = char(~chunk[_faults.flipByteAt - _next]);
            }
            _socket->write(chunk);
            _next += want;
            if (_faults.cutAfterBytes >= 0) {
                _faults.cutAfterBytes -= want;
            }
            if (cut) {
                _faults.cutAfterBytes = -1; // spent: the next attempt goes through
                _socket->disconnectFromHost();
                return;
            }
            if (_faults.chunkDelayMs > 0) {
                QTimer::singleShot(_faults.chunkDelayMs, this, [this] { pump(); });
                return;
            }
        }
        if (_next > _last && !_closing) {
            _closing = true;
            _socket->disconnectFromHost(); // after what is still queued has gone out
        }
    }

    QTcpSocket *_socket;
    QFile _file;
    qint64 _next;
    qint64 _last;
    DownloadFaults &_faults;
    bool _closing = false;
};

// The site's own readings of what it publishes. The server shares no code with the client beyond the crypto and
// mail-format libraries, so a client bug cannot hide in both.
const QStringList kPlatformKeys{QStringLiteral("quorvelAndroid"), QStringLiteral("quorvelWindows"),
                                QStringLiteral("quorvelMacos"), QStringLiteral("quorvelLinux"),
                                QStringLiteral("quorvelUbuntuTouch")};

// major × 10000 + minor × 100 + patch of "X.Y.Z" (minor and patch at most 99), or none.
std::optional<int> buildNumberOf(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(version.trimmed());
    const int minor = match.captured(2).toInt();
    const int patch = match.captured(3).toInt();
    if (!match.hasMatch() || match.capturedLength(2) > 2 || match.capturedLength(3) > 2 || minor > 99 || patch > 99) {
        return std::nullopt;
    }
    return match.captured(1).toInt() * 10000 + minor * 100 + patch;
}

// Only ASCII letters, digits, ".", "-" and "_", not beginning with ".": a name that stays inside the folder.
bool isPlainName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return pattern.match(name).hasMatch();
}

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DevServerError(QStringLiteral("Cannot read %1.").arg(path));
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 read = 0; (read = file.read(block.data(), block.size())) > 0;) {
        EVP_DigestUpdate(context.get(), block.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

QJsonObject PublishedRelease::toJson() const
{
    QJsonObject object{
        {QStringLiteral("platform"), platform},       {QStringLiteral("file"), file},
        {QStringLiteral("version"), version},         {QStringLiteral("buildNumber"), buildNumber},
        {QStringLiteral("label"), label},             {QStringLiteral("sizeBytes"), double(sizeBytes)},
        {QStringLiteral("sha256"), sha256},           {QStringLiteral("publishedAt"), publishedAt},
        {QStringLiteral("changelog"), QJsonArray::fromStringList(changelog)},
    };
    return object;
}

PublishedRelease PublishedRelease::fromJson(const QJsonObject &object)
{
    PublishedRelease release;
    release.platform = object.value(QStringLiteral("platform")).toString();
    release.file = object.value(QStringLiteral("file")).toString();
    release.version = object.value(QStringLiteral("version")).toString();
    release.buildNumber = object.value(QStringLiteral("buildNumber")).toInt();
    release.label = object.value(QStringLiteral("label")).toString();
    release.sizeBytes = qint64(object.value(QStringLiteral("sizeBytes")).toDouble());
    release.sha256 = object.value(QStringLiteral("sha256")).toString();
    release.publishedAt = object.value(QStringLiteral("publishedAt")).toString();
    for (const QJsonValue &line : object.value(QStringLiteral("changelog")).toArray()) {
        release.changelog << line.toString();
    }
    return release;
}

DownloadsSite::DownloadsSite(QString releasesDir, std::function<qint64()> clock, QObject *parent)
    : QObject(parent), _dir(std::move(releasesDir)), _clock(std::move(clock))
{
    // Inside the data folder, private like the rest of it: the builds are published through the server.
    if (!makePrivateFolder(_dir)) {
        throw DevServerError(QStringLiteral("Cannot create the releases folder %1.").arg(_dir));
    }
}

QList<PublishedRelease> DownloadsSite::releases() const
{
    QFile file(QDir(_dir).filePath(kIndexName));
    QList<PublishedRelease> releases;
    if (!file.open(QIODevice::ReadOnly)) {
        return releases;
    }
    for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array()) {
        releases << PublishedRelease::fromJson(entry.toObject());
    }
    std::stable_sort(releases.begin(), releases.end(),
                     [](const PublishedRelease &a, const PublishedRelease &b) { return a.buildNumber > b.buildNumber; });
    return releases;
}

void DownloadsSite::writeIndex(const QList<PublishedRelease> &releases) const
{
    QJsonArray array;
    for (const PublishedRelease &release : releases) {
        array.append(release.toJson());
    }
    QSaveFile file(QDir(_dir).filePath(kIndexName));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson()) < 0 || !file.commit()) {
        throw DevServerError(QStringLiteral("Cannot write the releases index: %1").arg(file.errorString()));
    }
}

PublishedRelease DownloadsSite::publish(const QString &archivePath, const QString &version,
                                        const QStringList &changelog, const QString &platform)
{
    const QFileInfo archive(archivePath);
    if (!archive.isFile()) {
        throw DevServerError(QStringLiteral("There is no archive at %1.").arg(archivePath));
    }
    const std::optional<int> build = buildNumberOf(version);
    if (!build || *build < 1) {
        throw DevServerError(QStringLiteral("The version %1 is not of the form X.Y.Z.").arg(version));
    }
    if (!kPlatformKeys.contains(platform)) {
        throw DevServerError(QStringLiteral("Unknown platform %1.").arg(platform));
    }
    const QString name = archive.fileName();
    if (!isPlainName(name) || name == kIndexName) {
        throw DevServerError(
            QStringLiteral("The archive's name %1 may hold only letters, digits, \".\", \"-\" and \"_\".").arg(name));
    }
    const QString target = QDir(_dir).filePath(name);
    if (QFileInfo(target).absoluteFilePath() != archive.absoluteFilePath()) {
        QFile::remove(target);
        if (!QFile::copy(archivePath, target)) {
            throw DevServerError(QStringLiteral("Cannot copy %1 into the releases folder.").arg(archivePath));
        }
    }
    PublishedRelease release;
    release.platform = platform;
    release.file = name;
    release.version = version.trimmed();
    release.buildNumber = *build;
    release.label = QStringLiteral("v") + release.version;
    release.sizeBytes = QFileInfo(target).size();
    release.sha256 = sha256Hex(target);
    release.publishedAt = QDateTime::fromMSecsSinceEpoch(_clock(), Qt::UTC).toString(Qt::ISODate);
    release.changelog = changelog;

    QList<PublishedRelease> all = releases();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const PublishedRelease &old) {
                                 return old.platform == platform && old.buildNumber == release.buildNumber;
                             }),
              all.end());
    all << release;
    writeIndex(all);
    return release;
}

QJsonArray DownloadsSite::releasesManifest() const
{
    QJsonArray array;
    for (const PublishedRelease &release : releases()) {
        array.append(release.toJson());
    }
    return array;
}

QJsonObject DownloadsSite::versionManifest() const
{
    QJsonObject object;
    for (const PublishedRelease &release : releases()) { // highest build first
        if (!object.contains(release.platform)) {
            QJsonObject entry = release.toJson();
            entry.remove(QStringLiteral("platform"));
            object.insert(release.platform, entry);
        }
    }
    return object;
}

bool DownloadsSite::handle(const HttpRequest &request, QTcpSocket *socket)
{
    static const QString prefix = QStringLiteral("/downloads/");
    if (!request.path.startsWith(prefix)) {
        return false;
    }
    const QString name = request.path.mid(prefix.size());
    if (request.method != "GET") {
        writeWholeReply(socket, HttpReply::error(405, QStringLiteral("This method is not allowed here.")));
        return true;
    }
    if (name == QLatin1String("releases.json")) {
        writeWholeReply(socket, HttpReply::bytes(QJsonDocument(releasesManifest()).toJson(), "application/json"));
        return true;
    }
    if (name == QLatin1String("version.json")) {
        writeWholeReply(socket, HttpReply::bytes(QJsonDocument(versionManifest()).toJson(), "application/json"));
        return true;
    }
    const QList<PublishedRelease> published = releases();
    const bool known = isPlainName(name) && std::any_of(published.cbegin(), published.cend(),
                                                            [&](const PublishedRelease &r) { return r.file == name; });
    if (!known) {
        writeWholeReply(socket, HttpReply::error(404, QStringLiteral("Not found.")));
        return true;
    }
    serveArchive(request, QDir(_dir).filePath(name), socket);
    return true;
}

void DownloadsSite::serveArchive(const HttpRequest &request, const QString &path, QTcpSocket *socket)
{
    const QByteArray rangeHeader = request.header("range");
    _ranges << rangeHeader;
    const qint64 size = QFileInfo(path).size();
    bool unsatisfiable = false;
    const std::optional<ByteRange> range = parseRange(rangeHeader, size, unsatisfiable);
    if (unsatisfiable) {
        socket->write(headBlock(416, {{"Content-Range", "bytes */" + QByteArray::number(size)},
                                      {"Content-Length", "0"}}));
        socket->disconnectFromHost();
        return;
    }
    const ByteRange served = range.value_or(ByteRange{0, size - 1});
    QList<std::pair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/octet-stream"},
        {"Accept-Ranges", "bytes"},
        {"Content-Length", QByteArray::number(size == 0 ? 0 : served.last - served.first + 1)},
    };
    if (range) {
        headers << std::pair<QByteArray, QByteArray>{"Content-Range", "bytes " + QByteArray::number(served.first) + '-' +
                                                                          QByteArray::number(served.last) + '/' +
                                                                          QByteArray::number(size)};
    }
    socket->write(headBlock(range ? 206 : 200, headers));
    if (size == 0) {
        socket->disconnectFromHost();
        return;
    }
    new ArchiveStream(socket, path, served, _faults);
}

void writeWholeReply(QTcpSocket *socket, const HttpReply &reply)
{
    QList<std::pair<QByteArray, QByteArray>> headers = reply.headers;
    if (!reply.contentType.isEmpty()) {
        headers.prepend({"Content-Type", reply.contentType});
    }
    headers << std::pair<QByteArray, QByteArray>{"Content-Length", QByteArray::number(reply.body.size())};
    socket->write(headBlock(reply.status, headers) + reply.body);
    socket->disconnectFromHost();
}

} // namespace quorvel::devserver
