/*
 * Collects picture bytes from a file dialog, the clipboard or a drop. Data splits into two paths:
 * image data is encoded as PNG on the calling thread, while a file name goes to readPictureFile,
 * which returns the file's own bytes from a worker without decoding them. Cancelling, a missing
 * picture and a failed read all end as nullopt, so a caller cannot tell them apart.
 */
#include "quorvel/ui/components/code_scanner.h"

#include "quorvel_base/worker.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

QString pictureNameFilter()
{
    // With the formats jpg and png the result is "Pictures (*.jpg *.png)".
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    }
    return QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
}

bool hasPictureName(const QString &path)
{
    // Lower-cased to match the format list, so "Shot.PNG" passes as "png". Only the name is
    // judged; the file is not opened.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix);
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> readPictureFile(QString path)
{
    auto reading = onWorker([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxPictureFileBytes) {
            return std::nullopt;
        }
        // Asks for one byte more than the limit, so a file that grew after the size check is
        // noticed: 67108864 bytes pass, 67108865 are refused.
        QByteArray bytes = file.read(kMaxPictureFileBytes + 1);
        if (bytes.isEmpty() || bytes.size() > kMaxPictureFileBytes) {
            return std::nullopt;
        }
        return bytes;
    });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QByteArray>> captureVisualCode(QWidget *parent, QString title)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(pictureNameFilter());
    // The dialog deletes itself on close and can also go with its parent during the wait. If it is
    // gone on resuming, the guard is null and the outcome counts as a cancel.
    const QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    const QStringList files = guard && result == QDialog::Accepted ? guard->selectedFiles() : QStringList();
    if (files.isEmpty() || files.first().isEmpty()) {
        co_return std::nullopt;
    }
    auto reading = readPictureFile(files.first());
    co_return co_await std::move(reading);
}

std::optional<QByteArray> pictureDataIn(const QMimeData *mime)
{
    if (!mime || !mime->hasImage()) {
        return std::nullopt;
    }
    // A variant that does not convert to QImage gives a null image, which is refused below.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) {
        return std::nullopt;
    }
    return pngOf(image);
}

std::optional<QString> pictureFileIn(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls()) {
        return std::nullopt;
    }
    // Web links and other file names are skipped, not treated as the end: "notes.txt" followed by
    // "shot.png" gives "shot.png".
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile() && hasPictureName(url.toLocalFile())) {
            return url.toLocalFile();
        }
    }
    return std::nullopt;
}

bool carriesPicture(const QMimeData *mime)
{
    // Judges by formats and names without reading a file, so true is no promise of bytes: a file
    // over the size limit still ends as nullopt in pictureFrom.
    return mime && (mime->hasImage() || pictureFileIn(mime).has_value());
}

QCoro::Task<std::optional<QByteArray>> pictureFrom(const QMimeData *mime)
{
    // Everything is taken from the data before the first suspension: a drop's data does not outlive the event.
    std::optional<QByteArray> data = pictureDataIn(mime);
    if (data) {
        co_return data;
    }
    // Also reached when image data was announced but could not be converted.
    const std::optional<QString> file = pictureFileIn(mime);
    if (!file) {
        co_return std::nullopt;
    }
    auto reading = readPictureFile(*file);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QByteArray>> clipboardPicture()
{
    auto reading = pictureFrom(QGuiApplication::clipboard()->mimeData());
    co_return co_await std::move(reading);
}

} // namespace quorvel
