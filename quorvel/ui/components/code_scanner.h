#pragma once
// Where the pairing screens get a picture of a circular code: the platform's file dialog, the clipboard, or a
// picture file dropped onto the screen. On a desktop the circle is usually on screen already, as a screenshot or
// in the clipboard; every way ends in the same bytes, read off the user-interface thread.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace quorvel {

/// Larger picture files are not read: no screenshot or photo of a code comes near it.
inline constexpr qint64 kMaxPictureFileBytes = 64ll * 1024 * 1024;

/// Asks for one picture of a code and gives its bytes; nothing when the user cancels or the file cannot be read.
using CodeCapture = std::function<QCoro::Task<std::optional<QByteArray>>(QString title)>;

/// The platform's file dialog titled `title`, for one picture file (image types only), read on a worker.
/// Nothing when the user cancels, picks nothing or the file cannot be read.
QCoro::Task<std::optional<QByteArray>> captureVisualCode(QWidget *parent, QString title);

/// The file's bytes, read on a worker; nothing when it cannot be read, is empty or is over kMaxPictureFileBytes.
QCoro::Task<std::optional<QByteArray>> readPictureFile(QString path);

/// The picture a clipboard or a drop carries as image data, as PNG bytes; nothing when it carries none.
std::optional<QByteArray> pictureDataIn(const QMimeData *mime);
/// The first local file a clipboard or a drop names, when it has a picture's file name; nothing otherwise.
std::optional<QString> pictureFileIn(const QMimeData *mime);
/// True when a drag carries something `pictureFrom` can turn into a picture.
bool carriesPicture(const QMimeData *mime);
/// The picture in `mime`: image data first, then a named picture file (read on a worker).
QCoro::Task<std::optional<QByteArray>> pictureFrom(const QMimeData *mime);
/// The clipboard's picture, as `pictureFrom` reads it.
QCoro::Task<std::optional<QByteArray>> clipboardPicture();

} // namespace quorvel
