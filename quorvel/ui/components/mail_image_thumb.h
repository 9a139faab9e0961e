#pragma once
// The small square preview of a picture attachment.

#include <QByteArray>
#include <QImage>
#include <QWidget>

namespace quorvel {

/// Decodes picture bytes (JPEG, PNG, ...), turned upright by their orientation tag. A null image when they do not
/// decode.
QImage decodeMailImage(const QByteArray &bytes);

/// The picture cropped to fill a `size` square with rounded corners (radius 14); when the bytes do not decode, a
/// tinted square with a broken-picture icon.
class MailImageThumb : public QWidget {
    Q_OBJECT
public:
    explicit MailImageThumb(const QByteArray &bytes, int size = 48, QWidget *parent = nullptr);

    bool decoded() const { return !_image.isNull(); }
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage _image;
    int _size;
};

} // namespace quorvel
