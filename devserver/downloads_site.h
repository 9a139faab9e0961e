#pragma once
// The downloads site of the development server: release manifests built from its releases folder, and the
// archives served with byte ranges, streamed from disk. A switch for tests makes it cut a download after some
// bytes, answer slowly, or flip one byte of what it serves, so that resuming and verification are exercised over a
// real connection.

#include "devserver/http_exchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvel::devserver {

/// One archive published on the site, as its manifests describe it.
struct PublishedRelease {
    QString platform = QStringLiteral("quorvelLinux"); // manifest key
    QString file;
    QString version;
    int buildNumber = 0;
    QString label;
    qint64 sizeBytes = 0;
    QString sha256;
    QString publishedAt; // ISO 8601, UTC
    QStringList changelog;

    QJsonObject toJson() const;
    static PublishedRelease fromJson(const QJsonObject &object);
};

/// What the site does wrong on purpose, for tests and for trying the client by hand.
struct DownloadFaults {
    qint64 cutAfterBytes = -1; // close the connection once this many archive bytes were sent; then the cut is spent
    int chunkDelayMs = 0;      // wait this long between chunks of 64 KiB
    qint64 flipByteAt = -1;    // serve the archive with the byte at this offset inverted
};

class DownloadsSite : public QObject {
    Q_OBJECT
public:
    /// `releasesDir` holds the archives and "releases-index.json"; it is created when missing.
    DownloadsSite(QString releasesDir, std::function<qint64()> clock, QObject *parent = nullptr);

    /// Copies `archivePath` into the releases folder and publishes it: size and SHA-256 computed, the build number
    /// from `version` ("X.Y.Z"), the label "v" and the version. Replaces an earlier release of the same platform and
    /// build. DevServerError for an unreadable archive, a version without a build number, or an unusable file name.
    PublishedRelease publish(const QString &archivePath, const QString &version, const QStringList &changelog = {},
                             const QString &platform = QStringLiteral("quorvelLinux"));
    QList<PublishedRelease> releases() const;

    /// "/releases.json": every release, highest build first.
    QJsonArray releasesManifest() const;
    /// "/version.json": the highest build of each platform, keyed by manifest key.
    QJsonObject versionManifest() const;

    void setFaults(DownloadFaults faults) { _faults = faults; }
    DownloadFaults faults() const { return _faults; }
    /// The "Range" header of every archive request so far, in order (empty when a request had none).
    QList<QByteArray> rangesRequested() const { return _ranges; }
    void clearRangesRequested() { _ranges.clear(); }

    /// The answer to a request under "/downloads", which the server front sends (a file body read as it goes out,
    /// with the range asked for); none when the path is not the site's.
    std::optional<HttpReply> answer(const HttpRequest &request);

private:
    void writeIndex(const QList<PublishedRelease> &releases) const;
    HttpReply archive(const HttpRequest &request, const QString &path);

    QString _dir;
    std::function<qint64()> _clock;
    DownloadFaults _faults;
    QList<QByteArray> _ranges;
};

} // namespace quorvel::devserver
