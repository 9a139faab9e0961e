// The media gallery as a user meets it: pages for pictures and videos, the position, zoom, save, a video that will
// not play, and closing.

#include "quorvel/components/media_gallery.h"
#include "quorvel/platform/desktop_launcher.h"
#include "tests/message/recording_launcher.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/theme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtTest>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

QByteArray pngBytes(QColor colour, QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MailGalleryItem picture(const QString &name)
{
    return {MailAttachment{name, QStringLiteral("image/png"), {}, pngBytes(Qt::darkCyan)}};
}

MailGalleryItem video(const QString &name, const QByteArray &bytes = QByteArray("not a video at all"))
{
    return {MailAttachment{name, QStringLiteral("application/octet-stream"), {}, bytes}};
}

} // namespace

class MediaGalleryTest : public QObject {
    Q_OBJECT

    test::RecordingLauncher *_launcher = nullptr;

private slots:
    void initTestCase()
    {
        test::isolateHome();
        vorn::ui::VornTheme::loadFonts();
        _launcher = &test::RecordingLauncher::install();
    }

    void positionAndClamping_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("caption");
        QTest::newRow("one item, no caption") << 1 << 0 << 0 << QString();
        QTest::newRow("second of three") << 3 << 1 << 1 << "2 / 3";
        QTest::newRow("beyond the list shows the last") << 3 << 7 << 2 << "3 / 3";
        QTest::newRow("before the list shows the first") << 3 << -2 << 0 << "1 / 3";
    }
    void positionAndClamping()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(int, shown);
        QFETCH(QString, caption);
        QList<MailGalleryItem> items;
        for (int i = 0; i < count; ++i) {
            items.append(picture(QStringLiteral("p%1.png").arg(i)));
        }
        PageStack window;
        window.resize(800, 600);
        window.show();
        auto *gallery = openMailMediaGallery(window, index, items);
        QVERIFY(gallery);
        QCOMPARE(window.top(), gallery);
        QCOMPARE(gallery->geometry(), window.rect());
        QCOMPARE(gallery->currentIndex(), shown);
        QCOMPARE(gallery->positionCaption(), caption);
        QCOMPARE(gallery->shownTitle(), QStringLiteral("p%1.png").arg(shown));
        QVERIFY(!openMailMediaGallery(window, 0, {}));
        QCOMPARE(window.depth(), 1);
    }

    void pagesAreChosenByKind()
    {
        MailMediaGalleryScreen gallery({picture("a.png"), video("clip.MP4"),
                                        {MailAttachment{"both.mov", "image/png", {}, pngBytes(Qt::red)}}},
                                       0);
        QVERIFY(qobject_cast<MailImagePage *>(gallery.page(0)));
        QVERIFY(qobject_cast<MailVideoPage *>(gallery.page(1)));
        QVERIFY(qobject_cast<MailVideoPage *>(gallery.page(2))); // a picture by type, a video by name
        // A video page waits until it is shown.
        QVERIFY(!static_cast<MailVideoPage *>(gallery.page(1))->hasPlayer());
    }

    void doubleClickZoomsAndResets()
    {
        MailMediaGalleryScreen gallery({picture("a.png"), {MailAttachment{"b.png", "image/png", {}, "broken"}}}, 0);
        gallery.resize(640, 480);
        gallery.show();
        auto *page = qobject_cast<MailImagePage *>(gallery.page(0));
        QVERIFY(page->decoded());
        QCOMPARE(page->fittedRect(), QRectF(0, 0, 640, 480)); // 4:3 fills 4:3
        QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(page->zoom(), QTransform::fromScale(2.5, 2.5));
        QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(page->zoom().isIdentity());
        QVERIFY(gallery.controlsVisible()); // a double-click is not a click

        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(waitUntil([&] { return !gallery.controlsVisible(); }));
        QVERIFY(!gallery.closeButton()->isVisible());

        gallery.setCurrentIndex(1);
        QVERIFY(!qobject_cast<MailImagePage *>(gallery.page(1))->decoded());
    }

    void saveUsesTheCleanedNameAndSaysTheOriginal()
    {
        _launcher->files.clear();
        MailMediaGalleryScreen gallery({picture("a:b.png")}, 0);
        gallery.show();
        QFile::remove(documentsDir() + "/a_b.png");
        QTest::mouseClick(gallery.saveButton(), Qt::LeftButton);
        const QString expected = documentsDir() + "/a_b.png";
        QVERIFY(QFile::exists(expected));
        QCOMPARE(_launcher->files, QStringList{expected});
        QCOMPARE(gallery.shownMessage(), QStringLiteral("Saved a:b.png"));
        QFile saved(expected);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), picture("x").attachment.data);
    }

    void aVideoThatWillNotPlayLeavesTheGalleryUsable()
    {
        PageStack window;
        window.resize(800, 600);
        window.show();
        QPointer<MailMediaGalleryScreen> gallery =
            openMailMediaGallery(window, 0, {video("../clip.mp4"), picture("after.png")});
        auto *page = qobject_cast<MailVideoPage *>(gallery->page(0));
        QVERIFY(page->hasPlayer() || !page->errorText().isEmpty());
        const QString temp = page->tempFilePath();
        QVERIFY(!temp.isEmpty());
        // Inside a private folder of its own, under a name that cannot climb out of it.
        QCOMPARE(QFileInfo(temp).fileName(), QStringLiteral("quorvel-_clip.mp4"));
        QVERIFY(QFileInfo(temp).absolutePath() != QDir::tempPath());
        QVERIFY(QFileInfo(QFileInfo(temp).absolutePath()).permissions() & QFileDevice::ReadOwner);
        QVERIFY(!(QFileInfo(QFileInfo(temp).absolutePath()).permissions() & QFileDevice::ReadOther));

        QVERIFY(waitUntil([&] { return !page->errorText().isEmpty(); }));
        QCOMPARE(page->errorText(), QStringLiteral("Could not play this video"));
        QTest::keyClick(gallery, Qt::Key_Right);
        QCOMPARE(gallery->currentIndex(), 1);
        QCOMPARE(gallery->shownTitle(), QStringLiteral("after.png"));

        QSignalSpy closed(gallery.data(), &Page::finished);
        QTest::mouseClick(gallery->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(window.depth(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // deleteLater outside an event loop
        QVERIFY(gallery.isNull());
        QVERIFY(!QFile::exists(temp));
        QVERIFY(!QDir(QFileInfo(temp).absolutePath()).exists());
    }
};

QTEST_MAIN(MediaGalleryTest)
#include "test_media_gallery.moc"
