#pragma once
// Small previews of picture files for the file explorer, decoded on a worker at a reduced width and kept for the
// explorer's life.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

namespace quorvel {

/// The width a thumbnail decodes at: 48 × `devicePixelRatio` rounded, held within 48…128 pixels.
int fileExplorerThumbnailWidth(double devicePixelRatio);

/// The picture at `path`, turned upright by its orientation tag and decoded at most `width` pixels wide (smaller
/// pictures keep their size). A null image when it cannot be read or decoded.
QImage decodeFileExplorerThumbnail(const QString &path, int width);

class FileExplorerThumbnails : public QObject {
    Q_OBJECT
public:
    explicit FileExplorerThumbnails(QObject *parent = nullptr);
    ~FileExplorerThumbnails() override;

    /// The thumbnail of `path` at `width` when it is ready; otherwise a null image, and the decode is queued (once).
    /// Check failed() to tell a picture that will not decode from one still on its way.
    QImage thumbnail(const QString &path, int width);
    bool failed(const QString &path, int width) const;
    /// Drops the decodes that have not started yet (the user moved to another folder).
    void cancelPending();
    /// Decodes queued or running.
    int busy() const { return int(_queue.size()) + _running; }

signals:
    /// The thumbnail of `path` is ready, or failed for good.
    void ready(const QString &path);

private:
    void startNext();

    QThreadPool _pool;
    QCache<QString, QImage> _done;
    QSet<QString> _failed;
    QSet<QString> _waiting;
    QStringList _queue; // keys "width|path", oldest first
    int _running = 0;
};

} // namespace quorvel
