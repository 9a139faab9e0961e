// The composer as a user meets it, against the development server: the From line, staging files (ids, failures,
// the batch reading on after one fails), the checks before sending, saving a draft, leaving without losing text,
// and Ctrl+Enter.

#include "quorvel/client/services/compose_attachments.h"
#include "quorvel/ui/components/attachment_card.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/composer_screen.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/icon_button.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");

// The ids come in list order, so a comparison checks which files are left and also their order.
QStringList idsOf(const ComposeAttachments &attachments)
{
    QStringList ids;
    for (const ComposeAttachment &item : attachments.items()) {
        ids.append(item.id);
    }
    return ids;
}

// Finds a button by its exact text. The result is null when none matches or the match is not a
// QPushButton, and `box` itself must not be null.
QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text) {
            return qobject_cast<QPushButton *>(candidate);
        }
    }
    return nullptr;
}

} // namespace

// The server and Alice's account are made once and serve all the tests, so what one test stores on
// the server is there for the next; the folders are new for each test. A test calls signIn first
// and then open, which needs the device.
class ComposerScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    // Holds the device's local data; the files to attach live apart from it in _files.
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<QTemporaryDir> _files;
    std::unique_ptr<test::Device> _device;
    // Declared after the device, and so destroyed before it, because the composer on these pages
    // is given the device's repository, mailbox and session.
    std::unique_ptr<PageStack> _pages;

    /// Signs Alice in on a device of her own over `api` (the development server unless given).
    void signIn(const QUrl &api = {})
    {
        _device = std::make_unique<test::Device>(api.isEmpty() ? _server->apiBaseUrl() : api, _folder->path(),
                                                 std::make_shared<test::MemoryStoreState>());
        // The token comes straight from the development server even when `api` points elsewhere,
        // so a test can be signed in while its service cannot be reached.
        runTask(_device->session.adoptSession(
            Account{.id = _alice->id, .primaryAddress = kAlice, .displayName = QStringLiteral("Alice")}, _alice->seed,
            _server->sessionToken(*_alice)));
        runTask(_device->database.init());
    }

    /// The composer pushed on the page stack, shown; `result` receives how it ended.
    ComposerScreen *open(ComposerInputs inputs, std::optional<std::optional<QVariant>> *result = nullptr)
    {
        // A second open in the same test destroys the first page stack, so a composer pointer from
        // before must not be used afterwards.
        _pages = std::make_unique<PageStack>();
        // The root page does not count towards depth(): 1 means the composer is open, 0 that it
        // has closed.
        _pages->setRoot(new QWidget);
        _pages->resize(900, 800);
        auto *composer = new ComposerScreen(_device->repository, _device->mailbox, _device->session, *_pages,
                                            std::move(inputs));
        // The lambda captures nothing and takes the task and the pointer as parameters, which are
        // kept in the coroutine's frame; captures would be gone with the temporary lambda once it
        // suspends. It writes to `out` when the page ends, so that variable must still exist then.
        // Tests that leave a composer open at their end pass no `result`.
        [](QCoro::Task<std::optional<QVariant>> pushed, std::optional<std::optional<QVariant>> *out) -> QCoro::Task<void> {
            auto ended = co_await std::move(pushed);
            if (out) {
                *out = ended;
            }
        }(_pages->push(composer), result);
        // Shown last and returned without running the event loop, so a test can still see the
        // state before the sending addresses arrive.
        _pages->show();
        return composer;
    }

    // The QFile closes as the function returns, so the content is written out before the path is
    // used. Empty content still creates the file, which the staging test relies on.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = _files->filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(content);
        return path;
    }

private slots:
    void initTestCase()
    {
        test::isolateHome();
        _server = std::make_unique<test::DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
    }

    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _files = std::make_unique<QTemporaryDir>();
    }

    // Takes things down in the reverse order of use: the pages before the device their composer
    // works with, the device before the folder its data lies in. Qt Test also calls this after a
    // failed check.
    void cleanup()
    {
        _pages.reset();
        _device.reset();
        _folder.reset();
        _files.reset();
    }

    void fromLineAndTheChecksBeforeSending()
    {
        signIn();
        // The outer optional is empty until the page ends. The inner one is how it ended: true
        // after sending or saving, nothing after leaving.
        std::optional<std::optional<QVariant>> ended;
        ComposerScreen *composer = open({}, &ended);
        QCOMPARE(composer->title(), QStringLiteral("New message"));
        QCOMPARE(composer->fromText(), QStringLiteral("…"));
        QVERIFY(waitUntil([&] { return composer->identitiesLoaded(); }));
        QCOMPARE(composer->fromText(), kAlice); // one identity: no drop-down
        QVERIFY(!composer->fromChoice()->isVisible());
        QVERIFY(!composer->copiesShown());
        QVERIFY(!composer->ccField()->isVisible());

        // With no address in any field, sending is refused and the page stays open with the text
        // in it.
        QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
        QCOMPARE(composer->errorText(), QStringLiteral("Add at least one recipient."));
        QCOMPARE(_pages->depth(), 1);

        QTest::mouseClick(composer->copiesButton(), Qt::LeftButton);
        QVERIFY(composer->ccField()->isVisible());
        QVERIFY(composer->bccField()->isVisible());
        // To stays empty: a blind copy alone is recipient enough.
        QTest::keyClicks(composer->bccField(), QStringLiteral("bo@quorvel.test"));
        QTest::keyClicks(composer->subjectField(), QStringLiteral("Quiet note"));
        QTest::keyClick(composer->bodyEdit(), Qt::Key_Return, Qt::ControlModifier); // Ctrl+Enter sends
        // The page closes within the key press and the message is already in the queue; delivery
        // comes later, and the last check waits for it.
        QCOMPARE(_pages->depth(), 0);
        QCOMPARE(_device->mailbox.outgoing().items().size(), 1);
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(*ended, std::optional<QVariant>(true));
        QCOMPARE(_device->mailbox.outgoing().items().first().draft.bcc.first().address, QStringLiteral("bo@quorvel.test"));
        QVERIFY(waitUntil([&] { return _device->mailbox.outgoing().items().isEmpty(); }));
    }

    void identitiesFailingFallBackToTheAccountsAddress()
    {
        // Nobody answers on this address: the identities call fails as unreachable.
        signIn(QUrl(QStringLiteral("http://127.0.0.1:1/api")));
        std::optional<std::optional<QVariant>> ended;
        ComposerScreen *composer = open({}, &ended);
        // identitiesLoaded also turns true when the call fails; otherwise the From line would stay
        // at its placeholder.
        QVERIFY(waitUntil([&] { return composer->identitiesLoaded(); }));
        QCOMPARE(composer->fromText(), kAlice);
        composer->toField()->setText(QStringLiteral("bo@quorvel.test"));
        composer->send();
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(*ended, std::optional<QVariant>(true));
        // The sender is made from the signed-in account, display name included. With the service
        // out of reach the message cannot leave the queue, so it is still there to look at.
        QCOMPARE(_device->mailbox.outgoing().items().first().draft.from,
                 (MailAddress{QStringLiteral("Alice"), kAlice}));
        // The undelivered message is still queued, so the mailbox is reset while the device around
        // it is intact, before cleanup destroys it.
        _device->mailbox.reset();
    }

    void stagingFiles()
    {
        signIn();
        ComposerScreen *composer = open({});
        ComposeAttachments &attachments = composer->attachments();
        // The second file is a pipe: its reading cannot finish before the test writes into it, however fast the
        // worker is.
        const QString pipe = _files->filePath("two.pdf");
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        composer->attachFiles({file("one.txt", "first"), pipe});
        // Ids are given out in the order of the batch before the reading is done.
        QCOMPARE(idsOf(attachments), (QStringList{"att-1", "att-2"}));
        QVERIFY(attachments.stillReading());
        // One file still being read is enough to block both sending and saving, as either would go
        // without it.
        QVERIFY(!composer->sendButton()->isEnabled());
        QVERIFY(!composer->saveButton()->isEnabled());
        int writer = -1;
        QVERIFY(waitUntil([&] { // opens once the reader has the pipe open
            // Opening a pipe for writing with O_NONBLOCK fails while nobody reads it, so the
            // attempt is repeated. A blocking open would hold up this thread, and the event loop
            // with it.
            writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        }));
        QVERIFY(attachments.stillReading());
        const QByteArray second("%PDF-1.4 second");
        // The 15 bytes fit into the pipe at once. Closing it afterwards gives the reader its end
        // of file; until then the reading goes on.
        QCOMPARE(::write(writer, second.constData(), second.size()), second.size());
        ::close(writer);
        QVERIFY(waitUntil([&] { return !attachments.stillReading(); }));
        QVERIFY(composer->sendButton()->isEnabled());
        QCOMPARE(attachments.items().at(1).mimeType, QStringLiteral("application/pdf"));
        QCOMPARE(attachments.items().at(0).progress, 100);
        QCOMPARE(composer->attachmentCards().size(), 2);
        QCOMPARE(composer->attachmentCards().at(0)->shownName(), QStringLiteral("one.txt"));
        QCOMPARE(composer->attachmentCards().at(0)->shownProgress(), QString()); // read: no percentage
        // 5 bytes of "first" and 15 of the second file make 20.
        QCOMPARE(composer->attachmentsHeading(), QStringLiteral("20 B"));

        // A batch where one file is empty and one is gone: each is removed with its message, and the files after
        // them are still read. (Either may be removed before attachFiles returns, so only the end is compared: the
        // last file's id shows all three were staged.)
        composer->attachFiles({file("empty.txt", ""), _files->filePath("vanished.txt"), file("three.txt", "third")});
        QVERIFY(waitUntil([&] { return !attachments.stillReading(); }));
        // The two failed files used up att-3 and att-4. Ids are not handed out again, so three.txt
        // is att-5.
        QCOMPARE(idsOf(attachments), (QStringList{"att-1", "att-2", "att-5"}));
        QCOMPARE(attachments.items().last().bytes, QByteArray("third"));
        // The heading has room for one error: the later failure replaces that of empty.txt.
        QCOMPARE(composer->errorText(), QStringLiteral("\"vanished.txt\" could not be read."));

        // A new batch clears the error. (A small file may be read before attachFiles returns, so the batch that
        // clears it is one that reads cleanly.)
        composer->attachFiles({file("four.txt", "fourth")});
        QCOMPARE(composer->errorText(), std::nullopt);
        QVERIFY(waitUntil([&] { return !attachments.stillReading(); }));
        QCOMPARE(composer->errorText(), std::nullopt);

        // An empty file counts as unreadable and gets a longer text than a missing one, with
        // advice on what to do.
        composer->attachFiles({file("empty2.txt", "")});
        QVERIFY(waitUntil([&] { return !attachments.stillReading(); }));
        QCOMPARE(composer->errorText(), QStringLiteral("\"empty2.txt\" could not be read. Try another file, or copy it "
                                                       "onto this device and attach that copy."));

        // Cards stand in the order of the items, so card 1 is att-2. att-7 went to the empty file,
        // which is already removed.
        QTest::mouseClick(composer->attachmentCards().at(1)->removeButton(), Qt::LeftButton);
        QCOMPARE(idsOf(attachments), (QStringList{"att-1", "att-5", "att-6"}));
    }

    void savingADraftWithoutRecipients()
    {
        signIn();
        std::optional<std::optional<QVariant>> ended;
        ComposerScreen *composer = open({}, &ended);
        QVERIFY(waitUntil([&] { return composer->identitiesLoaded(); }));
        QTest::keyClicks(composer->subjectField(), QStringLiteral("Ideas"));
        composer->attachFiles({file("sketch.txt", "a sketch")});
        QVERIFY(waitUntil([&] { return !composer->attachments().stillReading(); }));
        QTest::mouseClick(composer->saveButton(), Qt::LeftButton);
        // Saving shows at once, and the button is off so that a second click cannot store the
        // draft twice.
        QVERIFY(composer->savingText().has_value());
        QVERIFY(!composer->saveButton()->isEnabled());
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(*ended, std::optional<QVariant>(true));
        QCOMPARE(_pages->notice(), QStringLiteral("Draft saved."));

        // Taken up again: its fields and its file come back.
        const QList<MailEntry> drafts = runTask(_device->repository.syncFolder(MailFolder::drafts));
        // The account is shared by the tests, so this count holds only as long as no earlier test
        // leaves a draft on the server.
        QCOMPARE(drafts.size(), 1);
        const OpenedMessage draft = runTask(_device->repository.open(drafts.first()));
        ComposerScreen *again = open({.draft = draft.parsed, .draftId = drafts.first().envelope.id});
        QCOMPARE(again->title(), QStringLiteral("Draft"));
        QCOMPARE(again->subjectField()->text(), QStringLiteral("Ideas"));
        // The file comes out of the opened draft ready to send, with no waiting for a read.
        QCOMPARE(again->attachments().readyOutgoing().size(), 1);
        QCOMPARE(again->attachments().readyOutgoing().first().bytes, QByteArray("a sketch"));
        // Fields filled from the draft do not count as changes, so leaving is allowed without a
        // question.
        QVERIFY(again->requestLeave()); // nothing changed: nothing to lose
    }

    void leavingAsksFirst()
    {
        signIn();
        std::optional<std::optional<QVariant>> ended;
        ComposerScreen *composer = open({}, &ended);
        QTest::keyClicks(composer->bodyEdit(), QStringLiteral("Half a thought"));
        // Escape does not close a page with text in it. The question opens without blocking, so
        // the test goes on and answers it itself.
        QTest::keyClick(composer->bodyEdit(), Qt::Key_Escape);
        QVERIFY(composer->leaveQuestion() != nullptr);
        QCOMPARE(_pages->depth(), 1);
        QTest::mouseClick(button(composer->leaveQuestion(), QStringLiteral("Keep writing")), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return composer->leaveQuestion() == nullptr; }));
        QCOMPARE(_pages->depth(), 1);
        QCOMPARE(composer->bodyEdit()->toPlainText(), QStringLiteral("Half a thought"));

        // The page stack's own way back asks the same question and returns false while the answer
        // is open.
        QVERIFY(!_pages->back());
        QTest::mouseClick(button(composer->leaveQuestion(), QStringLiteral("Discard")), Qt::LeftButton);
        QCOMPARE(_pages->depth(), 0);
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        // Discarding ends the page without a value, which tells the caller that nothing was sent
        // or saved.
        QCOMPARE(*ended, std::nullopt);

        // An untouched composer leaves at once.
        std::optional<std::optional<QVariant>> untouched;
        ComposerScreen *empty = open({}, &untouched);
        QTest::keyClick(empty->toField(), Qt::Key_Escape);
        QCOMPARE(_pages->depth(), 0);
        QVERIFY(waitUntil([&] { return untouched.has_value(); }));
        QCOMPARE(*untouched, std::nullopt);
    }
};

QTEST_MAIN(ComposerScreenTest)
#include "test_composer_screen.moc"
