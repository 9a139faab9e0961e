#pragma once
// Small real files for the demo mailbox, made on the spot: every one opens in an ordinary viewer.

#include <QByteArray>
#include <QString>

namespace quorvel::devserver {

/// An 800 by 500 PNG of soft shapes.
QByteArray demoPng();
/// A JPEG photo-like picture with an EXIF block saying it must be turned 90 degrees clockwise to be upright.
QByteArray demoJpegWithExif();
/// A two-second WebM (VP8) clip of a test pattern, made once with an encoder and kept as a resource.
QByteArray demoWebm();
/// A one-page PDF showing `title`; `paddingBytes` of unreferenced data make it as large as wanted.
QByteArray demoPdf(const QString &title, qsizetype paddingBytes = 0);

} // namespace quorvel::devserver
