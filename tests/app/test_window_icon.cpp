// The window icon comes from the launcher icon's pictures built into the program, at the sizes window systems show.

#include "quorvel/ui/main/window_icon.h"

#include <QtTest>

class WindowIconTest : public QObject {
    Q_OBJECT
private slots:
    void everySizeIsBuiltIn()
    {
        const QIcon icon = quorvel::windowIcon();
        const QList<QSize> sizes = icon.availableSizes();
        QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
        for (const QSize &size : sizes) {
            const QImage picture = icon.pixmap(size).toImage();
            QCOMPARE(picture.size(), size);
            // A drawn picture, not an empty square: the centre is opaque.
            QCOMPARE(qAlpha(picture.pixel(size.width() / 2, size.height() / 2)), 255);
        }
    }
};

QTEST_MAIN(WindowIconTest)
#include "test_window_icon.moc"
