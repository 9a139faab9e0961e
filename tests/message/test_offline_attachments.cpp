// A message read once and then opened while the service is out of reach: its body comes from the device, and the
// files it lists, which are kept on the service, show as rows that say they are not here rather than vanishing.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/message_screen.h"
#include "tests/message/message_support.h"
#include "tests/message/recording_launcher.h"
#include "tests/support/restartable_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::shownBody;
using quorvel::test::shownPart;
using quorvel::test::shownReader;
using quorvel::test::shownTiles;
using quorvel::test::waitUntil;

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kNotHere = QStringLiteral("Not on this device — connect to download");

bool saysNotHere(QWidget *tile)
{
    const auto texts = tile->findChildren<vorn::ui::VornText *>();
    return std::any_of(texts.cbegin(), texts.cend(), [](vorn::ui::VornText *t) { return t->text() == kNotHere; });
}

} // namespace

class OfflineAttachmentsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateHome();
        vorn::ui::VornTheme::loadFonts();
    }

    void listedFilesStayVisibleWhileOffline()
    {
        test::RecordingLauncher &launcher = test::RecordingLauncher::install();
        test::RestartableServer server;
        const devserver::CreatedAccount alice = server.addAccount(kAlice);
        QTemporaryDir folder;
        test::Device device(server.apiBaseUrl(), folder.path(), std::make_shared<test::MemoryStoreState>());
        device.client.setToken(server.token(alice));
        runTask(device.database.init());
        runTask(device.vault.unlock(alice.seed, false));

        // Three files kept apart from the body, as the service keeps large ones.
        const QJsonObject header{
            {"from", "ada@example.org"}, {"to", QJsonArray{kAlice}}, {"subject", "Plans"}, {"date", 1741081260000.0},
            {"preview", "The plans."},
            {"attachments", QJsonArray{QJsonObject{{"name", "plan.pdf"}, {"sizeBytes", 9}, {"mimeType", "application/pdf"}},
                                       QJsonObject{{"name", "site.png"}, {"sizeBytes", 5}, {"mimeType", "image/png"}},
                                       QJsonObject{{"name", "notes.txt"}, {"sizeBytes", 4}, {"mimeType", "text/plain"}}}}};
        const QByteArray body = "From: ada@example.org\r\nTo: alice@quorvel.test\r\nSubject: Plans\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n\r\nThe plans.\r\n";
        devserver::MessageRecord flags;
        flags.receivedAtMs = 1741081260000;
        server.server().storeSealed(*server.server().store().accounts().byAddress(kAlice), "inbox", body, header,
                                    {"%PDF-1.4 ", "png!!", "note"}, flags);

        MailboxController &mailbox = device.mailbox;
        runTask(mailbox.select(MailFolder::inbox));
        QCOMPARE(mailbox.state().entries.size(), 1);
        const MailEntry entry = mailbox.state().entries.first();
        PageStack pages;
        const auto open = [&] {
            auto screen = std::make_unique<MessageScreen>(mailbox, pages, entry, true);
            screen->resize(720, 900);
            screen->show();
            if (!waitUntil([&] { return test::openedOrFailed(*screen); })) {
                qWarning("the message did not open");
            }
            return screen;
        };

        // Online: the body is stored on the device and the files come from the service.
        {
            auto screen = open();
            QVERIFY(shownReader(*screen));
            QCOMPARE(shownTiles(*screen).size(), 3);
            for (QWidget *tile : shownTiles(*screen)) {
                QVERIFY(tile->isEnabled());
                QVERIFY(!saysNotHere(tile));
            }
        }
        QVERIFY(waitUntil([&] { return !mailbox.state().refreshing; }));

        // Offline: the stored body opens, and every listed file has its row, saying where it is.
        server.stop();
        {
            auto screen = open();
            QVERIFY(shownReader(*screen));
            QVERIFY(shownPart(*screen, "messageStoredChip"));
            QCOMPARE(shownBody(*screen)->presentation().shownText.trimmed(), QStringLiteral("The plans."));
            const QList<AttachmentTile *> tiles = shownTiles(*screen);
            QCOMPARE(tiles.size(), 3);
            QStringList names;
            for (QWidget *tile : tiles) {
                names.append(tile->accessibleName());
                QVERIFY(saysNotHere(tile));
                QVERIFY(!tile->isEnabled());
                QTest::mouseClick(tile, Qt::LeftButton);
            }
            QCOMPARE(names, (QStringList{"plan.pdf", "site.png", "notes.txt"}));
            QCoreApplication::processEvents();
            QVERIFY(launcher.files.isEmpty());
            QCOMPARE(pages.depth(), 0);
        }

        // Back online: the files are there again.
        server.start();
        {
            auto screen = open();
            const QList<AttachmentTile *> tiles = shownTiles(*screen);
            QCOMPARE(tiles.size(), 3);
            QVERIFY(!saysNotHere(tiles.first()));
            // The file as fetched again: saved and handed to the desktop with its bytes.
            QTest::mouseClick(tiles.first(), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return !launcher.files.isEmpty(); }));
            QFile saved(launcher.files.first());
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), QByteArray("%PDF-1.4 "));
        }
        QVERIFY(waitUntil([&] { return !mailbox.state().refreshing; }));
    }
};

QTEST_MAIN(OfflineAttachmentsTest)
#include "test_offline_attachments.moc"
