/*
 * Decodes small previews of picture files on a pool of worker threads and keeps the results in
 * memory. A call to thumbnail() answers from the cache or queues a key; startNext() hands queued
 * keys to the pool, and each finished decode files its result, emits ready() and starts the next.
 * A key holds both width and path, so one picture at two widths is two entries.
 */
#include "quorvel/ui/components/file_explorer_thumbnails.h"

#include "vorn_ui/src/theme.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr int kDecodesAtOnce = 2;

/// Decodes run on a pool of their own, so that a screen of pictures never queues ahead of a folder listing. The pool
/// outlives every explorer: a decode still running when its explorer closes finishes into nothing.
QThreadPool &decodePool()
{
    static QThreadPool pool;
    [[maybe_unused]] static const bool sized = [] {
        pool.setMaxThreadCount(kDecodesAtOnce);
        return true;
    }();
    return pool;
}
// Up to 16 MiB of decoded thumbnails (a 128-pixel square is 64 KiB): several folders of pictures.
constexpr int kCacheKiB = 16 * 1024;

QString keyOf(const QString &path, int width)
{
    return QString::number(width) + u'|' + path;
}

} // namespace

int fileExplorerThumbnailWidth(double devicePixelRatio)
{
    const auto &style = vorn::ui::VornTheme::light().fileExplorer;
    const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // With a 48-pixel tile a ratio of 1.5 gives 72, while 3 gives 144, which is held at 128.
    return std::clamp(int(std::lround(style.tileSize * ratio)), style.thumbnailMin, style.thumbnailMax);
}

QImage decodeFileExplorerThumbnail(const QString &path, int width)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && width > 0) {
        // Qt sets this flag in every quarter-turn orientation, mirrored or not. A stored 4000 ×
        // 3000 picture with a quarter turn shows 3000 wide; for width 96 the factor is 0.032, so
        // it is read at 128 × 96 and turned into 96 × 128.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const int shownWidth = turned ? stored.height() : stored.width();
        if (shownWidth > width) {
            // The scaled size applies before the picture is turned upright.
            const double factor = double(width) / shownWidth;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * factor))),
                                       std::max(1, int(std::lround(stored.height() * factor)))));
        }
    }
    return reader.read();
}

FileExplorerThumbnails::FileExplorerThumbnails(QObject *parent) : QObject(parent)
{
    _done.setMaxCost(kCacheKiB);
}

FileExplorerThumbnails::~FileExplorerThumbnails() = default;

QImage FileExplorerThumbnails::thumbnail(const QString &path, int width)
{
    const QString key = keyOf(path, width);
    if (const QImage *image = _done.object(key)) {
        return *image;
    }
    // A key the cache has evicted is in neither set, so asking again queues a new decode; a failed
    // key is not tried again.
    if (!_failed.contains(key) && !_waiting.contains(key)) {
        _waiting.insert(key);
        _queue.append(key);
        startNext();
    }
    return {};
}

bool FileExplorerThumbnails::failed(const QString &path, int width) const
{
    return _failed.contains(keyOf(path, width));
}

void FileExplorerThumbnails::cancelPending()
{
    for (const QString &key : std::as_const(_queue)) {
        // A key left in _waiting would look as if it were still on its way, and thumbnail() would
        // not queue it again.
        _waiting.remove(key);
    }
    _queue.clear();
}

void FileExplorerThumbnails::startNext()
{
    while (_running < kDecodesAtOnce && !_queue.isEmpty()) {
        const QString key = _queue.takeFirst();
        // The width is digits only, so the first bar ends it and the path may contain bars of its
        // own.
        const qsizetype bar = key.indexOf(u'|');
        const int width = key.left(bar).toInt();
        const QString path = key.mid(bar + 1);
        ++_running;
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, path] {
            --_running;
            const QImage image = watcher->result();
            watcher->deleteLater();
            // The sets and the cache are settled before ready() goes out, so a slot that calls
            // thumbnail() or failed() sees the outcome.
            _waiting.remove(key);
            if (image.isNull()) {
                _failed.insert(key);
            } else {
                _done.insert(key, new QImage(image), std::max<int>(1, int(image.sizeInBytes() / 1024)));
            }
            emit ready(path);
            startNext();
        });
        watcher->setFuture(QtConcurrent::run(&decodePool(), decodeFileExplorerThumbnail, path, width));
    }
}

} // namespace quorvel
