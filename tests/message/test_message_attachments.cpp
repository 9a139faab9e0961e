// The attachments of an opened message without the screen around them: which pictures and videos the gallery
// shows for a click, a file saved while the interface goes on (with its progress and Cancel when it is large), and
// a file that cannot be saved.

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/attachment_tile.h"
#include "quorvel/ui/components/message_attachments.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/save_progress_row.h"
#include "tests/message/pool_hold.h"
#include "tests/message/recording_launcher.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QScopeGuard>
#include <QtTest>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

/// One attachment per name; its type follows the extension, as a peer's client labels it.
QList<MailAttachment> attachmentsNamed(const QStringList &names)
{
    const QHash<QString, QString> types{{"png", "image/png"}, {"mp4", "video/mp4"}, {"pdf", "application/pdf"}};
    QList<MailAttachment> attachments;
    for (const QString &name : names) {
        // The part after the last dot picks the type: "plan.pdf" gives "pdf". An extension missing
        // from the table gives an empty type. The name also serves as the data, so two attachments
        // with one name are equal in every field.
        attachments.append({name, types.value(name.section(u'.', -1)), QString(), name.toUtf8()});
    }
    return attachments;
}

} // namespace

// Goes from the choice of gallery items, a plain function, to saves made through the real widget.
// The save tests set up the Documents folder and install the launcher themselves, so they do not
// rely on the order of the tests.
class MessageAttachmentsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateHome();
        vorn::ui::VornTheme::loadFonts();
    }

    void theGalleryShowsEveryPictureAndVideo_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QStringList>("shown"); // empty: the gallery does not open
        QTest::addColumn<int>("at");
        const QStringList mixed{"a.png", "plan.pdf", "clip.mp4", "b.png"};
        const QStringList media{"a.png", "clip.mp4", "b.png"};
        QTest::newRow("the first picture") << mixed << 0 << media << 0;
        // The index is counted again without the files: clip.mp4 is 2 in the message, but plan.pdf
        // before it is dropped, so the gallery opens at 1.
        QTest::newRow("a video after a file") << mixed << 2 << media << 1;
        QTest::newRow("the last picture") << mixed << 3 << media << 2;
        QTest::newRow("a file is not for the gallery") << mixed << 1 << QStringList() << 0;
        QTest::newRow("past the end") << mixed << 4 << QStringList() << 0;
        QTest::newRow("before the start") << mixed << -1 << QStringList() << 0;
        // The two pictures are equal in every field, so the click on the second opens at the first
        // of them, index 0 and not 1. Both stay in the list.
        QTest::newRow("a second copy opens on the first")
            << QStringList{"plan.pdf", "a.png", "a.png"} << 2 << QStringList{"a.png", "a.png"} << 0;
    }
    void theGalleryShowsEveryPictureAndVideo()
    {
        QFETCH(QStringList, names);
        QFETCH(int, clicked);
        QFETCH(QStringList, shown);
        QFETCH(int, at);
        const std::optional<GalleryOpening> opening = galleryOpeningFor(attachmentsNamed(names), clicked);
        // An empty expected list stands for no opening at all, not for a gallery without items.
        QCOMPARE(opening.has_value(), !shown.isEmpty());
        if (opening) {
            QStringList items;
            for (const MailGalleryItem &item : opening->items) {
                items.append(item.attachment.filename);
            }
            QCOMPARE(items, shown);
            QCOMPARE(opening->index, at);
        }
    }

    // The save thread is held while the user looks and acts: the save waits for it, the window does not.
    void aSaveRunsWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("user"); // what the user does while it saves
        // The casts matter: the value put into a row must have the column's type, and a plain int
        // would not match qint64.
        QTest::newRow("a small file just saves") << qint64(64 * 1024) << "waits";
        QTest::newRow("a large file shows its progress") << qint64(6 * 1024 * 1024) << "waits";
        QTest::newRow("a large file cancelled from the keyboard") << qint64(6 * 1024 * 1024) << "cancels";
        QTest::newRow("the message closes while it saves") << qint64(6 * 1024 * 1024) << "closes";
    }
    void aSaveRunsWhileTheWindowGoesOn()
    {
        QFETCH(qint64, size);
        QFETCH(QString, user);
        test::RecordingLauncher &launcher = test::RecordingLauncher::install();
        const QString documents = documentsDir();
        // Each row starts with an empty folder, so a file from an earlier row can neither change
        // the saved name nor show up in the final listing.
        QVERIFY(QDir(documents).removeRecursively());
        QVERIFY(QDir().mkpath(documents));
        QByteArray data(size, 'q');
        // A different last byte marks the end of the data, so the comparison also notices a wrong
        // final piece among otherwise equal bytes.
        data[size - 1] = 'z';
        const bool large = size > 1024 * 1024;

        PageStack pages;
        // Held by a pointer so that one row can destroy it in the middle of a save. The page stack
        // is declared first and so outlives it.
        auto section = std::make_unique<MessageAttachments>(
            pages, QList<MailAttachment>{{"clip.bin", "application/octet-stream", {}, data}}, QList<AttachmentInfo>{});
        section->show();
        // Key events and focus checks below need an active window.
        QApplication::setActiveWindow(section.get());
        QVERIFY(QTest::qWaitForWindowActive(section.get()));
        auto *tile = section->findChild<AttachmentTile *>(QStringLiteral("attachmentTile"));
        auto *progress = section->findChild<SaveProgressRow *>(QStringLiteral("saveProgress"));
        auto *cancel = section->findChild<QAbstractButton *>(QStringLiteral("saveCancel"));
        auto *notice = section->findChild<vorn::ui::VornText *>(QStringLiteral("attachmentSavedNotice"));

        // Taken before the save starts, so the worker cannot finish before the busy tile, the
        // progress and the cancel key have been checked.
        test::PoolHold hold(attachmentSavePool());
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Space);
        QVERIFY(tile->isBusy());
        QCOMPARE(progress->isVisible(), large);
        if (large) {
            auto *text = section->findChild<vorn::ui::VornText *>(QStringLiteral("saveProgressText"));
            // Nothing has been written while the pool is held, hence 0 B. Sizes count in steps of
            // 1024: 6 * 1024 * 1024 bytes read as 6.0 MB.
            QCOMPARE(text->text(), QStringLiteral("Saving… 0 B of 6.0 MB"));
        }
        if (user == "cancels") {
            // One Tab from the tile has to reach Cancel, so the keyboard user passes nothing else
            // on the way.
            QTest::keyClick(tile, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), cancel);
            QTest::keyClick(cancel, Qt::Key_Space);
        } else if (user == "closes") {
            // Deletes the widgets too, so tile, progress, cancel and notice dangle from here on.
            // Later uses must stay behind a check of section.
            section.reset();
        }
        // Let go by hand and not at the end of the scope, because the waits below need the worker
        // to run.
        hold.release();

        if (user == "waits") {
            QVERIFY(waitUntil([&] { return notice->isVisible(); }));
            QCOMPARE(notice->text(), QStringLiteral("Saved to Documents/clip.bin"));
            QCOMPARE(launcher.files, QStringList{documents + "/clip.bin"});
            QFile saved(documents + "/clip.bin");
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), data);
        } else {
            // Stopped before its first piece was written: what it began is removed, nothing is said or opened.
            QVERIFY(attachmentSavePool().waitForDone(10000));
            if (section) {
                // The pool being idle does not mean the tile has heard of it, so the test waits
                // for the busy state to clear.
                QVERIFY(waitUntil([&] { return !tile->isBusy(); }));
                QVERIFY(!notice->isVisible());
            }
            QVERIFY(launcher.files.isEmpty());
        }
        if (section) {
            QVERIFY(!tile->isBusy());
            QVERIFY(progress->isHidden());
        }
        // A finished save leaves exactly its one file. After a cancel or a close the folder is
        // empty, hidden files included.
        QCOMPARE(QDir(documents).entryList(QDir::Files | QDir::Hidden),
                 user == "waits" ? QStringList{"clip.bin"} : QStringList());
    }

    void aFileThatCannotBeSavedSaysSo()
    {
        test::RecordingLauncher &launcher = test::RecordingLauncher::install();
        // Documents is a file here: nothing can be saved into it.
        const QString documents = documentsDir();
        QVERIFY(QDir(documents).removeRecursively());
        // A plain file under the folder's own name makes each attempt to create something below
        // that path fail.
        QFile blocker(documents);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // QVERIFY and QCOMPARE return early on failure, so a guard puts the folder back on every
        // way out of the test.
        const auto restore = qScopeGuard([&] {
            QFile::remove(documents);
            QDir().mkpath(documents);
        });

        PageStack pages;
        MessageAttachments section(pages, attachmentsNamed({"plan.pdf"}), {});
        section.show();
        auto *tile = section.findChild<AttachmentTile *>(QStringLiteral("attachmentTile"));
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        auto *notice = section.findChild<vorn::ui::VornText *>(QStringLiteral("attachmentSavedNotice"));
        // The failure also comes back through the notice, so the test waits for it as it would
        // after a successful save.
        QVERIFY(waitUntil([&] { return notice->isVisible(); }));
        QCOMPARE(notice->text(), QStringLiteral("Could not save plan.pdf"));
        // No folder to show, nothing handed to the desktop, and the tile ready for another try.
        QVERIFY(section.findChild<QAbstractButton *>(QStringLiteral("attachmentShowFolder"))->isHidden());
        QVERIFY(launcher.files.isEmpty());
        QVERIFY(!tile->isBusy());
    }
};

// Makes the application object and runs the slots above; the moc include supplies the generated
// code for the class in this .cpp file.
QTEST_MAIN(MessageAttachmentsTest)
#include "test_message_attachments.moc"
