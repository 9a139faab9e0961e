// The page stack as screens use it: pages that return results, a top page that refuses to leave, Escape and the
// mouse's back button reaching only the top page, clearing, and the notice with its action.

#include "quorvel/ui/components/page_stack.h"
#include "tests/support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

/// A page that asks before it goes, as a composer with typed text does.
class AskingPage : public Page {
public:
    bool mayLeave = false;
    int asked = 0;
    bool requestLeave() override
    {
        ++asked;
        return mayLeave;
    }
};

/// A shown stack whose top page has two fields, the first with the keyboard, as when a screen raises a notice. A
/// notice was shown before the page opened, so the notice does not simply come last in the tab order.
struct NoticeRig {
    PageStack stack;
    QLineEdit *field;
    QLineEdit *nextField;

    NoticeRig()
    {
        stack.setRoot(new QWidget);
        stack.resize(400, 300);
        stack.notify(QStringLiteral("Signed in."), 60'000);
        auto *page = new Page;
        auto *fields = new QVBoxLayout(page);
        field = new QLineEdit;
        nextField = new QLineEdit;
        fields->addWidget(field);
        fields->addWidget(nextField);
        stack.showPage(page);
        stack.show();
        QApplication::setActiveWindow(&stack);
        field->setFocus();
    }
    QAbstractButton *action() const { return stack.findChild<QAbstractButton *>(QStringLiteral("noticeAction")); }
};

} // namespace

class PageStackTest : public QObject {
    Q_OBJECT

private slots:
    void pushCompletesWithThePagesResult()
    {
        PageStack stack;
        auto *root = new QWidget;
        stack.setRoot(root);
        stack.resize(400, 300);
        stack.show();

        auto *page = new Page;
        QCoro::Task<std::optional<QVariant>> pushed = stack.push(page);
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.top(), page);
        QVERIFY(page->isVisible());
        QVERIFY(!root->isVisible());
        QCOMPARE(page->geometry(), stack.rect());
        page->finish(QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
        const std::optional<QVariant> result = runTask(std::move(pushed));
        QVERIFY(result);
        QCOMPARE(result->toStringList(), (QStringList{"/a", "/b"}));
        QCOMPARE(stack.depth(), 0);
        QVERIFY(root->isVisible());

        // Left without a result: by the back gesture, or by clearing the stack.
        QCoro::Task<std::optional<QVariant>> left = stack.push(new Page);
        QTest::keyClick(stack.top(), Qt::Key_Escape);
        QCOMPARE(runTask(std::move(left)), std::nullopt);
        QCoro::Task<std::optional<QVariant>> cleared = stack.push(new Page);
        QCoro::Task<std::optional<QVariant>> clearedToo = stack.push(new Page);
        stack.clear();
        QCOMPARE(runTask(std::move(cleared)), std::nullopt);
        QCOMPARE(runTask(std::move(clearedToo)), std::nullopt);
        QCOMPARE(stack.depth(), 0);
    }

    void backGoesToTheTopPageOnly()
    {
        PageStack stack;
        stack.setRoot(new QWidget);
        stack.show();
        auto *below = new Page;
        auto *top = new AskingPage;
        stack.showPage(below);
        QCoro::Task<std::optional<QVariant>> pushed = stack.push(top);

        // The top page refuses: nothing closes, the page below is never asked.
        QTest::keyClick(top, Qt::Key_Escape);
        QTest::mouseClick(top, Qt::BackButton);
        QCOMPARE(top->asked, 2);
        QCOMPARE(stack.depth(), 2);
        QVERIFY(!stack.back());

        // It asked, and the user chose to stay; later it ends itself with a result.
        top->finish(true);
        QCOMPARE(runTask(std::move(pushed)), std::optional<QVariant>(true));
        QCOMPARE(stack.top(), below);

        // A page that may leave goes on the mouse's back button.
        QTest::mouseClick(below, Qt::BackButton);
        QCOMPARE(stack.depth(), 0);
    }

    void clearEndsEvenAPageThatRefuses()
    {
        PageStack stack;
        stack.setRoot(new QWidget);
        QPointer<AskingPage> page = new AskingPage;
        QCoro::Task<std::optional<QVariant>> pushed = stack.push(page);
        stack.clear();
        QCOMPARE(runTask(std::move(pushed)), std::nullopt);
        QCOMPARE(page->asked, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(page.isNull());
    }

    void insertedBelowOtherPages()
    {
        // The mailbox's message page goes directly above the mailbox, under a page opened over it.
        PageStack stack;
        stack.setRoot(new QWidget);
        auto *composer = new Page;
        stack.showPage(composer);
        auto *message = new Page;
        stack.showPage(message, 0);
        QCOMPARE(stack.pages(), (QList<Page *>{message, composer}));
        QCOMPARE(stack.top(), composer);
        QVERIFY(composer->isVisibleTo(&stack));
        message->finish();
        QCOMPARE(stack.pages(), QList<Page *>{composer});
    }

    void aPageDeletedFromOutsideStillCompletes()
    {
        PageStack stack;
        stack.setRoot(new QWidget);
        auto *page = new Page;
        QCoro::Task<std::optional<QVariant>> pushed = stack.push(page);
        delete page;
        QCOMPARE(runTask(std::move(pushed)), std::nullopt);
        QCOMPARE(stack.depth(), 0);
    }

    void replacingTheRootKeepsThePages()
    {
        PageStack stack;
        stack.setRoot(new QWidget);
        auto *page = new Page;
        auto *field = new QLineEdit(page);
        field->setText(QStringLiteral("typed"));
        stack.showPage(page);
        auto *next = new QWidget;
        stack.setRoot(next);
        QCOMPARE(stack.root(), next);
        QCOMPARE(stack.top(), page);
        QCOMPARE(field->text(), QStringLiteral("typed"));
    }

    void noticeActionRunsOnceAndHidesTheNotice()
    {
        NoticeRig rig;
        int ran = 0;
        rig.stack.notify(QStringLiteral("Saved to Documents/a.png"), 60'000,
                         {QStringLiteral("Show folder"), [&] { ++ran; }});
        QAbstractButton *action = rig.action();
        QVERIFY(action && action->isVisible());
        QCOMPARE(action->text(), QStringLiteral("Show folder"));
        QCOMPARE(rig.stack.notice(), QStringLiteral("Saved to Documents/a.png"));
        // On the notice, within it, and clear of its text.
        const QWidget *notice = action->parentWidget();
        QVERIFY(notice->rect().contains(action->geometry()));
        QVERIFY(notice->contentsRect().right() < action->geometry().left());

        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(ran, 1);
        QCOMPARE(rig.stack.notice(), QString());
        QVERIFY(rig.field->hasFocus()); // a click does not take the keyboard from the field
        QTest::mouseClick(action, Qt::LeftButton); // what is left of the notice runs nothing again
        QCOMPARE(ran, 1);

        // A plain notice raised later does not bring the old action back.
        rig.stack.notify(QStringLiteral("Draft saved."), 60'000);
        QCOMPARE(rig.stack.notice(), QStringLiteral("Draft saved."));
        QVERIFY(!action->isVisible());
    }

    void noticeActionFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void noticeActionFromTheKeyboard()
    {
        QFETCH(int, key);
        NoticeRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.stack));
        int ran = 0;
        rig.stack.notify(QStringLiteral("Saved to Documents/a.png"), 60'000,
                         {QStringLiteral("Show folder"), [&] { ++ran; }});
        // One Tab from where the user is; the keyboard comes back there once the notice goes.
        QTest::keyClick(rig.field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rig.action());
        QTest::keyClick(rig.action(), Qt::Key(key));
        QCOMPARE(ran, 1);
        QCOMPARE(rig.stack.notice(), QString());
        QCOMPARE(QApplication::focusWidget(), rig.field);
    }

    void noticeWithAnActionStillTimesOut()
    {
        NoticeRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.stack));
        int ran = 0;
        rig.stack.notify(QStringLiteral("Saved to Documents/a.png"), 50, {QStringLiteral("Show folder"), [&] { ++ran; }});
        QTest::keyClick(rig.field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rig.action());
        QVERIFY(waitUntil([&] { return rig.stack.notice().isEmpty(); }));
        QCOMPARE(ran, 0);
        // The keyboard the action held goes back to the field, not on to whatever followed the hidden action.
        QCOMPARE(QApplication::focusWidget(), rig.field);
    }
};

QTEST_MAIN(PageStackTest)
#include "test_page_stack.moc"
