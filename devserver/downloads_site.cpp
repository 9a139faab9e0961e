/*
 * Publishes release archives from one folder and serves them over HTTP. publish checks an archive,
 * copies it in and records its size and hash in a JSON index; releases reads that index back from
 * disk on each call, and both manifests and the download lookup are built from it, so a new
 * release shows at once without a restart. answer picks the manifest or archive for a path, and
 * archive prepares a whole or partial reply. Faults for testing a client, such as a delay, a
 * flipped byte or a cut stream, are applied to the pieces as they are sent.
 */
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

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quorvel::devserver {

namespace {

// Lives in the same folder as the archives, so publish refuses an archive of this name; copying it
// in would overwrite the index.
const QString kIndexName = QStringLiteral("releases-index.json");
// Both ends are inclusive, as in the HTTP header, so the length is last - first + 1.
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
    // "bytes=-" fits the pattern with both numbers empty and is ruled out separately. A list such
    // as "bytes=0-1,5-6" does not fit at all, so it gets the whole file.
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
        // For a size of 1000, "bytes=-200" gives 800 to 999; a suffix longer than the file, such
        // as 5000, is clamped to start at 0.
        return ByteRange{std::max<qint64>(0, size - suffix), size - 1};
    }
    const qint64 first = match.captured(1).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    qint64 last = size - 1;
    if (match.capturedLength(2) > 0) {
        // An end beyond the file is cut back: "bytes=900-2000" of 1000 bytes gives 900 to 999. A
        // number too large to parse comes back as 0, so `ok` must be looked at before `last` is
        // used.
        last = std::min(match.captured(2).toLongLong(&ok), size - 1);
        if (!ok) {
            return std::nullopt;
        }
    }
    // For 1000 bytes, "bytes=1000-" is already too far, since the last offset is 999. In an empty
    // file no start fits.
    if (first >= size || last < first) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{first, last};
}

// The site's own readings of what it publishes. The server shares no code with the client beyond the crypto and
// mail-format libraries, so a client bug cannot hide in both.
const QStringList kPlatformKeys{QStringLiteral("quorvelAndroid"), QStringLiteral("quorvelWindows"),
                                QStringLiteral("quorvelMacos"), QStringLiteral("quorvelLinux"),
                                QStringLiteral("quorvelUbuntuTouch")};

// major × 10000 + minor × 100 + patch of "X.Y.Z" (minor and patch at most 99), or none.
std::optional<int> buildNumberOf(const QString &version)
{
    // Minor and patch are matched at any length and measured below: a limit of two digits here
    // would read "1.2.345" as 1.2.34. Text after the patch is ignored, so "1.2.3-beta" gives
    // 10203, like "1.2.3". Five digits of major keep the result below 10^9, within an int.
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

// Reads the file in blocks of 1 MiB, so a large archive is never held in memory whole. The result
// is 64 lower-case hex digits.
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
        // Only the bytes just read are hashed; the rest of the block is uninitialized or left from
        // the round before.
        EVP_DigestUpdate(context.get(), block.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

// The same object goes into the index on disk and into the public manifests, so a field added here
// is published too. Its keys must match those in fromJson.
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

// Lenient: a missing key or one of the wrong type becomes an empty string, 0 or an empty list, not
// an error.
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

// Without a readable index, or with one that is not a JSON array, the list is empty.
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
    // Highest build first, which versionManifest relies on. Equal builds, such as one version for
    // two platforms, keep their order in the index.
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
    // QSaveFile writes to a temporary file and replaces the index on commit, so a failure midway
    // leaves the old index whole.
    QSaveFile file(QDir(_dir).filePath(kIndexName));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson()) < 0 || !file.commit()) {
        throw DevServerError(QStringLiteral("Cannot write the releases index: %1").arg(file.errorString()));
    }
}

// The arguments are checked before the folder is touched. The archive is in place before the index
// names it, so a failure on the way does not list a release that was not copied.
PublishedRelease DownloadsSite::publish(const QString &archivePath, const QString &version,
                                        const QStringList &changelog, const QString &platform)
{
    const QFileInfo archive(archivePath);
    if (!archive.isFile()) {
        throw DevServerError(QStringLiteral("There is no archive at %1.").arg(archivePath));
    }
    const std::optional<int> build = buildNumberOf(version);
    // "0.0.0" fits the form but gives build 0, which is refused too.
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
    // An archive already lying in the releases folder is used where it is; removing the target
    // would delete the source itself. Otherwise the old file must go first, because QFile::copy
    // does not overwrite.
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
    // Size and hash are taken from the copy in the folder, the file clients will download.
    release.sizeBytes = QFileInfo(target).size();
    release.sha256 = sha256Hex(target);
    release.publishedAt = QDateTime::fromMSecsSinceEpoch(_clock(), Qt::UTC).toString(Qt::ISODate);
    release.changelog = changelog;

    QList<PublishedRelease> all = releases();
    // Publishing the same build for the same platform again replaces its entry; other builds and
    // platforms stay listed.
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
        // The first entry met for a platform is its newest, so later ones are skipped. The
        // platform becomes the key and is dropped from the entry.
        if (!object.contains(release.platform)) {
            QJsonObject entry = release.toJson();
            entry.remove(QStringLiteral("platform"));
            object.insert(release.platform, entry);
        }
    }
    return object;
}

// None means the path is not under the prefix and the caller should try elsewhere; under the
// prefix there is always a reply, if only an error.
std::optional<HttpReply> DownloadsSite::answer(const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/downloads/");
    if (!request.path.startsWith(prefix)) {
        return std::nullopt;
    }
    const QString name = request.path.mid(prefix.size());
    if (request.method != "GET") {
        return HttpReply::error(405, QStringLiteral("This method is not allowed here."));
    }
    if (name == QLatin1String("releases.json")) {
        return HttpReply::bytes(QJsonDocument(releasesManifest()).toJson(), "application/json");
    }
    if (name == QLatin1String("version.json")) {
        return HttpReply::bytes(QJsonDocument(versionManifest()).toJson(), "application/json");
    }
    const QList<PublishedRelease> published = releases();
    // The name must be listed in the index as well as plain, so a file that merely lies in the
    // folder, the index included, gets 404.
    const bool known = isPlainName(name) && std::any_of(published.cbegin(), published.cend(),
                                                            [&](const PublishedRelease &r) { return r.file == name; });
    if (!known) {
        return HttpReply::error(404, QStringLiteral("Not found."));
    }
    return archive(request, QDir(_dir).filePath(name));
}

HttpReply DownloadsSite::archive(const HttpRequest &request, const QString &path)
{
    const QByteArray rangeHeader = request.header("range");
    // Noted for each archive request, before the file is opened; a request without the header adds
    // an empty entry.
    _ranges << rangeHeader;
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        return HttpReply::error(404, QStringLiteral("Not found."));
    }
    const qint64 size = file->size();
    bool unsatisfiable = false;
    const std::optional<ByteRange> range = parseRange(rangeHeader, size, unsatisfiable);
    HttpReply reply;
    if (unsatisfiable) {
        reply.status = 416;
        // A 416 reply names the full size, so the client can correct its range.
        reply.headers = {{"Content-Range", "bytes */" + QByteArray::number(size)}};
        return reply;
    }
    const ByteRange served = range.value_or(ByteRange{0, size - 1});
    reply.status = range ? 206 : 200;
    reply.contentType = "application/octet-stream";
    reply.headers = {{"Accept-Ranges", "bytes"}};
    if (range) {
        reply.headers.append({"Content-Range", "bytes " + QByteArray::number(served.first) + '-' +
                                                   QByteArray::number(served.last) + '/' + QByteArray::number(size)});
    }
    // The reply shares ownership of the open file, which therefore outlives this call while the
    // body is being sent.
    reply.bodyFile = std::move(file);
    // In an empty file `served` ends at -1, so offset and length are set to 0 outright.
    reply.bodyOffset = size == 0 ? 0 : served.first;
    reply.bodyLength = size == 0 ? 0 : served.last - served.first + 1;
    reply.pieceDelayMs = _faults.chunkDelayMs;
    if (_faults.cutAfterBytes >= 0 || _faults.flipByteAt >= 0) {
        // The reply may outlive the site, hence the QPointer; once the site is gone, pieces pass
        // unchanged. Returning false ends the body early.
        reply.shapePiece = [site = QPointer<DownloadsSite>(this)](QByteArray &piece, qint64 offset) {
            if (!site) {
                return true;
            }
            // A reference to the site's own state, not a copy: the countdown runs on across pieces
            // and is shared by the replies being shaped.
            DownloadFaults &faults = site->_faults;
            // With flipByteAt 70000, a piece of 65536 bytes at offset 65536 has its byte 4464
            // inverted. The setting is not cleared, so a repeated download is damaged again.
            if (faults.flipByteAt >= offset && faults.flipByteAt < offset + piece.size()) {
                piece[faults.flipByteAt - offset] = char(~piece[faults.flipByteAt - offset]);
            }
            if (faults.cutAfterBytes < 0) {
                return true;
            }
            // With cutAfterBytes 100000 and pieces of 65536, the first piece passes and leaves
            // 34464; the second is cut to that length and ends the stream. At 0 the first piece is
            // emptied.
            if (piece.size() >= faults.cutAfterBytes) {
                piece.truncate(faults.cutAfterBytes);
                faults.cutAfterBytes = -1; // spent: the next attempt goes through
                return false;
            }
            faults.cutAfterBytes -= piece.size();
            return true;
        };
    }
    return reply;
}

} // namespace quorvel::devserver
