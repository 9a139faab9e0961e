#include "quorvel/ui/components/mail_image_thumb.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

using vorn::ui::VornTheme;

QImage decodeMailImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

MailImageThumb::MailImageThumb(const QByteArray &bytes, int size, QWidget *parent)
    : QWidget(parent), _size(size)
{
    setFixedSize(size, size);
    // Only the square is ever drawn: keep a copy twice its size (sharp on a high-density screen) rather than the
    // whole decoded photo, which can take tens of megabytes per tile.
    const QImage full = decodeMailImage(bytes);
    if (!full.isNull()) {
        const int side = size * 2;
        _image = full.width() > side && full.height() > side
                     ? full.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                     : full;
    }
}

void MailImageThumb::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 14, 14);
    if (_image.isNull()) {
        painter.fillPath(rounded, vorn::ui::withOpacity(theme.brand, 0.12));
        vorn::ui::paintIcon(painter, box, QStringLiteral("broken_image"), _size * 0.5, theme.muted);
        return;
    }
    // Crop to fill: scale the shorter side to the square, centre the rest.
    const QSizeF scaled = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.setClipPath(rounded);
    painter.drawImage(target, _image);
}

} // namespace quorvel
