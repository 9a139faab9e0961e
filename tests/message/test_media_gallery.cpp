// The media gallery as a user meets it: pages for pictures and videos, the position, zoom, save, a video that will
// not play, and closing.

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/platform/private_runtime_folder.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/save_progress_row.h"
#include "tests/message/pool_hold.h"
#include "tests/message/recording_launcher.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtTest>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

// Encodes a plain picture to PNG in memory. The default 64 by 48 is 4:3, which the zoom test needs
// for an exact fit. The same colour and size give the same bytes, so a test can build the expected
// file content again instead of keeping it.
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

// The name does not enter the bytes: two pictures made here differ in their title alone, so tests
// tell pages apart by shownTitle().
MailGalleryItem picture(const QString &name)
{
    return {MailAttachment{name, QStringLiteral("image/png"), {}, pngBytes(Qt::darkCyan)}};
}

// The type says nothing about video, so the extension in the name has to make the gallery treat
// the item as one. The default bytes cannot be decoded and lead to the error path; tests that need
// playback pass demoClip().
MailGalleryItem video(const QString &name, const QByteArray &bytes = QByteArray("not a video at all"))
{
    return {MailAttachment{name, QStringLiteral("application/octet-stream"), {}, bytes}};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after. The launcher is shared between tests, so a test that compares its lists
// clears them first.
class MediaGalleryTest : public QObject {
    Q_OBJECT

    test::RecordingLauncher *_launcher = nullptr;

private slots:
    // Runs once before the tests. The launcher is installed here, so what a save or a notice hands
    // to the desktop is recorded and can be compared.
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
        // An index outside the list is moved to the nearest end: with three items 7 becomes 2 and
        // -2 becomes 0. The caption counts from one, hence "3 / 3" and "1 / 3".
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
            // The number in the name lets the title prove which item was opened, as the pictures
            // themselves are identical.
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
        // An empty list gives a null result and pushes nothing, so the depth stays at the one
        // gallery opened above.
        QVERIFY(!openMailMediaGallery(window, 0, {}));
        QCOMPARE(window.depth(), 1);
    }

    // The item's name and type together choose the page class. The third item carries both signs,
    // and its video extension wins over its image type.
    void pagesAreChosenByKind()
    {
        PageStack stack;
        MailMediaGalleryScreen gallery(stack,
                                       {picture("a.png"), video("clip.MP4"),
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
        PageStack stack;
        MailMediaGalleryScreen gallery(stack, {picture("a.png"), {MailAttachment{"b.png", "image/png", {}, "broken"}}},
                                       0);
        gallery.resize(640, 480);
        gallery.show();
        auto *page = qobject_cast<MailImagePage *>(gallery.page(0));
        QVERIFY(page->decoded());
        // 640 / 64 and 480 / 48 are both 10, so the picture fills the page with no bars and the
        // rectangle starts at the origin.
        QCOMPARE(page->fittedRect(), QRectF(0, 0, 640, 480)); // 4:3 fills 4:3
        // The first double-click scales by 2.5 and the second, at the same point, returns to the
        // identity transform.
        QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(page->zoom(), QTransform::fromScale(2.5, 2.5));
        QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(page->zoom().isIdentity());
        QVERIFY(gallery.controlsVisible()); // a double-click is not a click

        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 100));
        // The click may take effect later than the call, so the test waits for the controls to go
        // instead of checking at once.
        QVERIFY(waitUntil([&] { return !gallery.controlsVisible(); }));
        QVERIFY(!gallery.closeButton()->isVisible());

        // The second item is labelled as a PNG but holds no picture. It still gets an image page,
        // and that page reports that nothing was decoded.
        gallery.setCurrentIndex(1);
        QVERIFY(!qobject_cast<MailImagePage *>(gallery.page(1))->decoded());
    }

    void saveTakesAFreeNameAndSaysWhere()
    {
        _launcher->files.clear();
        _launcher->urls.clear();
        PageStack window;
        window.resize(800, 600);
        window.show();
        auto *gallery = openMailMediaGallery(window, 0, {picture("a:b.png")});
        // A file left under either name would shift the numbering, and the expected names below
        // would be wrong. Saving starts with the click, so clearing them after opening is early
        // enough.
        QFile::remove(documentsDir() + "/a_b.png");
        QFile::remove(documentsDir() + "/a_b (1).png");
        QTest::mouseClick(gallery->saveButton(), Qt::LeftButton);
        // The colon in the item's name is replaced by an underscore for the file: "a:b.png" is
        // saved as "a_b.png".
        const QString expected = documentsDir() + "/a_b.png";
        // Written on a worker: the notice says when it is done.
        QVERIFY(waitUntil([&] { return !window.notice().isEmpty(); }));
        QCOMPARE(window.notice(), QStringLiteral("Saved to Documents/a_b.png"));
        QVERIFY(QFile::exists(expected));
        QCOMPARE(_launcher->files, QStringList{expected});
        QFile saved(expected);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), picture("x").attachment.data);
        // In QFileDevice::Permissions the mask 0x0077 covers the read, write and execute bits of
        // group and others. The owner's bits lie above it and do not affect the result.
        QCOMPARE(saved.permissions() & 0x0077, QFileDevice::Permissions()); // nobody else reads it

        // Saving again keeps the first file and takes the next free name.
        QTest::mouseClick(gallery->saveButton(), Qt::LeftButton);
        // Waits for the exact text: the first notice may still be showing, and a test for any
        // notice would then pass before the second save is done.
        QVERIFY(waitUntil([&] { return window.notice() == QStringLiteral("Saved to Documents/a_b (1).png"); }));
        QVERIFY(QFile::exists(documentsDir() + "/a_b (1).png"));
        // Looked up under the window and not under the gallery, because the button is used after
        // the gallery has been deleted.
        auto *showFolder = window.findChild<QAbstractButton *>(QStringLiteral("noticeAction"));
        QVERIFY(showFolder && showFolder->isVisible());
        QCOMPARE(showFolder->text(), QStringLiteral("Show folder"));
        // The notice outlives the gallery; its action still knows the folder.
        gallery->closeGallery();
        // Closing leaves the deletion to a posted event. Sending it here makes the gallery truly
        // gone before the button is clicked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseClick(showFolder, Qt::LeftButton);
        QCOMPARE(_launcher->urls, QList<QUrl>{QUrl::fromLocalFile(QDir(documentsDir()).absolutePath())});
        // Using the action also takes the notice away.
        QCOMPARE(window.notice(), QString());
    }

    void aLargeSaveCanBeStopped()
    {
        _launcher->files.clear();
        const QString documents = documentsDir();
        // Starts from an empty folder, so the listing at the end can show that neither stopped
        // save left a file.
        QVERIFY(QDir(documents).removeRecursively());
        QVERIFY(QDir().mkpath(documents));
        PageStack window;
        window.resize(800, 600);
        window.show();
        // Without an active window QApplication::focusWidget() can be null, and the Tab loop below
        // sends its keys to that widget.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        MailGalleryItem large = picture("large.png");
        // The filler follows the finished PNG data and brings the item above 6 MiB, large enough
        // for the progress row to appear. The second picture stays small for the opposite case.
        large.attachment.data.append(QByteArray(6 * 1024 * 1024, 'p'));
        // The QPointer turns null when the gallery is deleted, which the second half checks.
        QPointer<MailMediaGalleryScreen> gallery = openMailMediaGallery(window, 0, {large, picture("small.png")});
        auto *progress = gallery->findChild<SaveProgressRow *>(QStringLiteral("saveProgress"));
        auto *cancel = gallery->findChild<QAbstractButton *>(QStringLiteral("saveCancel"));

        // Stopped from the keyboard: Tab from the gallery reaches Cancel.
        {
            // While the pool is held the save cannot run, so the checks and key presses in this
            // block do not race with it. Leaving the block lets the worker go on.
            test::PoolHold hold(attachmentSavePool());
            QTest::mouseClick(gallery->saveButton(), Qt::LeftButton);
            QVERIFY(gallery->isSaving());
            QVERIFY(progress->isVisible());
            QVERIFY(!gallery->saveButton()->isEnabled()); // one save at a time
            gallery->setFocus();
            // The focus is read again after each Tab. The limit of 12 ends the loop if Cancel
            // cannot be reached, and the comparison after it then reports the failure.
            for (int tabs = 0; tabs < 12 && QApplication::focusWidget() != cancel; ++tabs) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QCOMPARE(QApplication::focusWidget(), cancel);
            QTest::keyClick(cancel, Qt::Key_Space);
        }
        // The gallery leaves its saving state after the worker has been let go, so this wait has
        // to stand outside the block above. A cancelled save gives no notice.
        QVERIFY(waitUntil([&] { return !gallery->isSaving(); }));
        QVERIFY(progress->isHidden());
        QVERIFY(gallery->saveButton()->isEnabled());
        QCOMPARE(window.notice(), QString());

        // A small file shows no progress; closing the gallery stops a save still running.
        {
            test::PoolHold hold(attachmentSavePool());
            gallery->setCurrentIndex(1);
            QTest::mouseClick(gallery->saveButton(), Qt::LeftButton);
            QVERIFY(gallery->isSaving());
            QVERIFY(progress->isHidden());
            // The save is still waiting for the held pool when the gallery is closed and deleted,
            // so the worker later has to manage without it.
            gallery->closeGallery();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(gallery.isNull());
        }
        // The pool must be idle before the folder is listed, or a late worker could still change
        // it. Hidden files are listed too, so an unfinished file with a hidden name would also be
        // found.
        QVERIFY(attachmentSavePool().waitForDone(10000));
        QCOMPARE(QDir(documents).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(_launcher->files.isEmpty());
        QCOMPARE(window.notice(), QString());
    }

    // The demo clip: two seconds of a moving test pattern.
    static QByteArray demoClip()
    {
        QFile file(QStringLiteral(QUORVEL_DEMO_CLIP));
        // qFatal ends the whole run: a clip that cannot be opened is a broken setup, not a failed
        // check of the gallery.
        if (!file.open(QIODevice::ReadOnly)) {
            qFatal("the demo clip is missing");
        }
        return file.readAll();
    }

    void videoPlaysUnderVisibleControls()
    {
        PageStack window;
        window.resize(800, 600);
        window.show();
        QPointer<MailMediaGalleryScreen> gallery =
            openMailMediaGallery(window, 0, {video("harbour.webm", demoClip()), picture("after.png")});
        auto *page = qobject_cast<MailVideoPage *>(gallery->page(0));
        // Playing alone is not enough, as the state can change before the first frame has arrived,
        // and the comparison below needs a frame.
        QVERIFY(waitUntil([&] { return page->isPlaying() && !page->currentFrame().isNull(); }));
        QVERIFY(page->errorText().isEmpty());

        // Paused, the frame stands still for the comparison.
        QTest::keyClick(gallery, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return !page->isPlaying(); }));
        QCoreApplication::processEvents();
        // Both images are brought to RGB32 and the frame to the size it is drawn at, so their
        // pixels can be compared one to one. The page's rectangle is used directly as a position
        // in the gallery's picture.
        const QImage shot = gallery->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect frameRect = page->frameRect().toRect();
        QVERIFY(frameRect.width() > 400);
        const QImage frame = page->currentFrame().scaled(frameRect.size(), Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
        // The frame is painted in the widget tree: away from the controls the window shows the video itself.
        int matching = 0;
        int sampled = 0;
        // The margins leave out the areas near the controls, and the steps of 13 and 17 sample a
        // grid instead of every pixel.
        for (int y = frameRect.top() + 70; y < frameRect.bottom() - 120; y += 13) {
            for (int x = frameRect.left() + 60; x < frameRect.right() - 60; x += 17) {
                const QColor seen = shot.pixelColor(x, y);
                const QColor drawn = frame.pixelColor(x - frameRect.left(), y - frameRect.top());
                ++sampled;
                // The differences of the three channels are added up, so being off by 16 in each
                // still matches (48). Scaling and colour conversion need not agree exactly.
                if (std::abs(seen.red() - drawn.red()) + std::abs(seen.green() - drawn.green()) +
                        std::abs(seen.blue() - drawn.blue()) <= 48) {
                    ++matching;
                }
            }
        }
        // At least nine in ten samples must match, in whole numbers: of 200 samples, 180 pass
        // (1800 >= 1800) and 179 do not.
        QVERIFY2(matching * 10 >= sampled * 9, qPrintable(QStringLiteral("%1 of %2").arg(matching).arg(sampled)));

        // …and the controls are on top of it, drawn and the first to receive a click.
        for (QWidget *control : QList<QWidget *>{gallery->closeButton(), gallery->saveButton(), page->playButton(),
                                                 page->positionBar()}) {
            QVERIFY(control->isVisible());
            const QPoint centre = control->mapTo(gallery.data(), control->rect().center());
            // The play button and position bar must lie over the video itself. Close and Save may
            // sit outside the frame, where the window leaves bars.
            QVERIFY(frameRect.contains(centre) || control == gallery->closeButton() || control == gallery->saveButton());
            // childAt gives the topmost child at the point. It may be a part inside the control,
            // so a descendant counts as a hit as well.
            QWidget *hit = gallery->childAt(centre);
            QVERIFY2(hit == control || control->isAncestorOf(hit), qPrintable(control->accessibleName()));
        }
        const QRect closeArea(gallery->closeButton()->mapTo(gallery.data(), QPoint(0, 0)),
                              gallery->closeButton()->size());
        bool whiteGlyph = false;
        for (int y = closeArea.top(); y <= closeArea.bottom() && !whiteGlyph; ++y) {
            for (int x = closeArea.left(); x <= closeArea.right() && !whiteGlyph; ++x) {
                // One nearly white pixel, above 235 of 255, is enough to show that the close
                // symbol was painted; both loops stop at the first.
                whiteGlyph = qGray(shot.pixel(x, y)) > 235;
            }
        }
        QVERIFY(whiteGlyph);
        QCOMPARE(gallery->shownTitle(), QStringLiteral("harbour.webm"));
        QCOMPARE(gallery->positionCaption(), QStringLiteral("1 / 2"));

        // A click on the picture plays again; Space pauses.
        QTest::mouseClick(page, Qt::LeftButton, {}, frameRect.center());
        QVERIFY(waitUntil([&] { return page->isPlaying(); }));
        QTest::keyClick(gallery, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return !page->isPlaying(); }));

        // The spy must exist before the click, since it records only signals sent after it was
        // made. Exactly one is expected.
        QSignalSpy closed(gallery.data(), &Page::finished);
        QTest::mouseClick(gallery->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
    }

    void playsToTheEndThenReplays()
    {
        PageStack stack;
        MailMediaGalleryScreen gallery(stack, {video("harbour.webm", demoClip())}, 0);
        gallery.resize(640, 480);
        gallery.show();
        auto *page = qobject_cast<MailVideoPage *>(gallery.page(0));
        QVERIFY(waitUntil([&] { return page->isPlaying(); }));
        QVERIFY(!page->replayButton()->isVisible());

        // The clip ends and offers a replay; the replay plays it from the start.
        QVERIFY(waitUntil([&] { return page->hasEnded(); }));
        // The end of the clip is a state of its own: the replay button appears and playing is off.
        // Replaying must undo both.
        QVERIFY(page->replayButton()->isVisible());
        QVERIFY(!page->isPlaying());
        QTest::mouseClick(page->replayButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return page->isPlaying(); }));
        QVERIFY(!page->hasEnded());
        QVERIFY(!page->replayButton()->isVisible());
        QCOMPARE(page->positionBar()->position(), 0);
    }

    void positionBarSeeksWhereClicked()
    {
        VideoPositionBar bar;
        bar.resize(212, 24);
        bar.setRange(2000);
        QSignalSpy seeks(&bar, &VideoPositionBar::seekRequested);
        // 106 is the middle of the 212 pixel bar, so half of the 2000 range is asked for. The
        // click at 300 lies beyond the bar and is limited to 2000.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(106, 12));
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(300, 12)); // past the end: the end
        QCOMPARE(seeks.size(), 2);
        QCOMPARE(seeks.at(0).at(0).toLongLong(), 1000);
        QCOMPARE(seeks.at(1).at(0).toLongLong(), 2000);
        bar.setRange(0); // length not known yet: a click asks for nothing
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(50, 12));
        QCOMPARE(seeks.size(), 2);
    }

    void aVideoThatWillNotPlayLeavesTheGalleryUsable()
    {
        PageStack window;
        window.resize(800, 600);
        window.show();
        QPointer<MailMediaGalleryScreen> gallery =
            openMailMediaGallery(window, 0, {video("../clip.mp4"), picture("after.png")});
        auto *page = qobject_cast<MailVideoPage *>(gallery->page(0));
        // The backend may refuse the data at once or later, so either a player or an error text is
        // accepted here; the final error is awaited below.
        QVERIFY(page->hasPlayer() || !page->errorText().isEmpty());
        // The path is copied now because the page that knows it is deleted before the last checks.
        const QString temp = page->tempFilePath();
        QVERIFY(!temp.isEmpty());
        // Inside a private folder of its own in the private runtime folder, under a name that cannot climb out.
        QCOMPARE(QFileInfo(temp).fileName(), QStringLiteral("quorvel-_clip.mp4"));
        // Two steps up from the file: the first gives the file's own folder, the second the
        // runtime folder that holds it.
        QCOMPARE(QFileInfo(QFileInfo(temp).absolutePath()).absolutePath(), privateRuntimeFolderPath());
        QCOMPARE(QFile::permissions(temp) & 0x0077, QFileDevice::Permissions()); // nobody else reads it
        QVERIFY(QFileInfo(temp).absolutePath() != QDir::tempPath());
        QVERIFY(QFileInfo(QFileInfo(temp).absolutePath()).permissions() & QFileDevice::ReadOwner);
        QVERIFY(!(QFileInfo(QFileInfo(temp).absolutePath()).permissions() & QFileDevice::ReadOther));

        QVERIFY(waitUntil([&] { return !page->errorText().isEmpty(); }));
        QCOMPARE(page->errorText(), QStringLiteral("Could not play this video"));
        // The failed video must not keep the keys to itself: Right still moves on to the picture.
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
        // Deleting the gallery removes both the temporary file and the folder made for it.
        QVERIFY(!QDir(QFileInfo(temp).absolutePath()).exists());
    }
};

// Makes the application object and runs the test class. The moc include after it is needed because
// a Q_OBJECT class declared in a .cpp file has its generated code compiled in here.
QTEST_MAIN(MediaGalleryTest)
#include "test_media_gallery.moc"
