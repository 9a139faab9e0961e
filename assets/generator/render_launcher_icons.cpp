// Draws the launcher icons from the program's brand icon, at build time: the hicolor theme's sizes, each scaled
// down from the full-size picture in one area-averaging step (sharper than halving repeatedly at 16 and 32 px).
// Usage: quorvel-launcher-icons SOURCE.png OUTPUT_DIR
// Writes OUTPUT_DIR/hicolor/<n>x<n>/apps/quorvel.png for every size.

#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QImage source = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(side);
        const QString path = output.filePath(folder + QStringLiteral("/quorvel.png"));
        const QImage icon = source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
        if (!output.mkpath(folder) || !icon.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
