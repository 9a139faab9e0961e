// The page stack as screens use it: pages that return results, a top page that refuses to leave, Escape and the
// mouse's back button reaching only the top page, and clearing.

#include "quorvel/ui/components/page_stack.h"
#include "tests/support/run_task.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;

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
};

QTEST_MAIN(PageStackTest)
#include "test_page_stack.moc"
