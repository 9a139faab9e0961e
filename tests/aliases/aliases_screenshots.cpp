// aliases-screenshots DIR: renders the aliases page in its states, wide (1280 x 800) and narrow (600 x 900), and
// its dialogs at their own size, to DIR/aliases-{state}[-wide|-narrow].png, offscreen, against an in-process
// development server with the demo.

#include "devserver/demo.h"
#include "devserver/dev_server.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/add_alias_dialog.h"
#include "quorvel/ui/screens/aliases_screen.h"
#include "tests/store/store_support.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

// The demo seed, the extra account and the sign-in in Machine share this value; if they differed,
// the sign-in would fail.
const QString kPassphrase = QStringLiteral("correct horse battery staple");
const QSize kWide(1280, 800);
const QSize kNarrow(600, 900);

// Set once by main before the first picture is saved; save builds each path from it.
QString outDir;
int written = 0;

// A picture that cannot be written is reported and left out of the count, and the run goes on with
// the next one.
void save(QWidget &widget, const QString &name)
{
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    ++written;
    std::printf("%s\n", qPrintable(path));
}

void both(QWidget &widget, const QString &name)
{
    for (const auto &[size, suffix] : {std::pair{kWide, "-wide"}, std::pair{kNarrow, "-narrow"}}) {
        widget.resize(size);
        widget.show();
        // The second pass handles events that the first one queued, such as a fresh layout after
        // the resize, so that the grab shows the final arrangement.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        save(widget, name + QLatin1String(suffix));
    }
}

void dialogShot(QWidget *dialog, const QString &name)
{
    dialog->adjustSize();
    QCoreApplication::processEvents();
    save(*dialog, name);
}

/// A device of its own over `api`, signed in to `address`.
struct Machine {
    // The device is built from the folder's path, so `dir` must stay declared before `device`.
    // Members are destroyed in reverse order, which also means the device is gone before its
    // folder is deleted.
    Machine(const QUrl &api, const QString &address) : device(api, dir.path(), std::make_shared<test::MemoryStoreState>())
    {
        runTask(device.session.restore());
        runTask(device.session.signIn(address, kPassphrase), std::chrono::seconds(60));
        if (device.session.state().status != SessionStatus::signedIn) {
            std::fprintf(stderr, "%s did not sign in\n", qPrintable(address));
        }
    }
    QTemporaryDir dir;
    test::Device device;
};

// The outcome of the wait is not checked, so a page that never settles is still photographed as it
// stands.
void settle(AliasesScreen *screen)
{
    waitUntil([&] { return !screen->state().loading && !screen->state().busy; });
}

// Walks one page through its states, each step starting from where the last one left it. The proxy
// is removed near the end, because nothing can be loaded through it afterwards.
void demoPages(devserver::DevServer &server)
{
    // Through a proxy that can hold the replies (loading) and go away (load errors).
    auto proxy = std::make_unique<test::HoldingProxy>(server.port());
    // The sign-in goes through the proxy as well, so it has to finish before the replies are held.
    Machine machine(proxy->url(QStringLiteral("/api")), QStringLiteral("demo@quorvel.test"));
    PageStack window;
    window.setRoot(new QWidget);
    window.resize(kWide);

    // Held before the page is created, so that its first load stays pending while the loading
    // pictures are taken.
    proxy->hold();
    auto *screen = new AliasesScreen(machine.device.repository, window);
    window.showPage(screen);
    window.show();
    // Once the proxy holds some bytes, the service has answered and the page is still waiting for
    // that answer.
    waitUntil([&] { return proxy->heldBytes() > 0; });
    both(window, QStringLiteral("aliases-loading"));
    proxy->release();
    settle(screen);
    both(window, QStringLiteral("aliases-list"));

    screen->add();
    AddAliasDialog *dialog = screen->addDialog();
    dialog->show();
    dialogShot(dialog, QStringLiteral("aliases-add-dialog"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    dialogShot(dialog, QStringLiteral("aliases-add-dialog-empty"));
    QTest::keyClicks(dialog->field(), QStringLiteral("Shop "));
    dialogShot(dialog, QStringLiteral("aliases-add-dialog-typed"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    settle(screen);
    both(window, QStringLiteral("aliases-add-refused"));

    // Needs the loaded book, which the settle calls above waited for. The question is rejected
    // after its picture, so the alias stays in the list for the pictures that follow.
    screen->remove(screen->state().book->aliases.value(0));
    if (ThemedDialog *question = screen->removeQuestion()) {
        question->show();
        dialogShot(question, QStringLiteral("aliases-remove-question"));
        question->reject();
    }

    // With the proxy destroyed, the device has no way to the service, and the reload fails on a
    // page that already has a list.
    proxy.reset();
    runTask(screen->reload());
    both(window, QStringLiteral("aliases-reload-failed"));

    screen->dismiss();
    // A second page over the same repository, opened while the service is out of reach, shows a
    // first load that fails rather than a failed reload.
    auto *failed = new AliasesScreen(machine.device.repository, window);
    window.showPage(failed);
    settle(failed);
    both(window, QStringLiteral("aliases-load-error"));
}

void fullPage(devserver::DevServer &server)
{
    const QString address = QStringLiteral("morgan@quorvel.test");
    server.addAccount({.address = address, .passphrase = kPassphrase, .displayName = QStringLiteral("Morgan Lee")});
    // The account gets exactly the limit of its own aliases, and then one team address on top.
    for (int i = 1; i <= devserver::kAliasLimit; ++i) {
        server.addAlias(address, QStringLiteral("desk%1").arg(i), false);
    }
    server.addAlias(address, QStringLiteral("team"), true);
    Machine machine(server.apiBaseUrl(), address);
    PageStack window;
    window.setRoot(new QWidget);
    auto *screen = new AliasesScreen(machine.device.repository, window);
    window.showPage(screen);
    window.resize(kWide);
    window.show();
    settle(screen);
    both(window, QStringLiteral("aliases-maximum-top"));
    // The bottom of the list: the disabled button that says why.
    for (const QSize size : {kWide, kNarrow}) {
        window.resize(size);
        // The scroll range depends on the new size, so the layout has to run before the maximum is
        // read. The second pass below lets the scrolling take effect before the grab.
        QCoreApplication::processEvents();
        if (auto *scroll = screen->findChild<QScrollArea *>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        QCoreApplication::processEvents();
        save(window, QStringLiteral("aliases-maximum-bottom") + (size == kWide ? QLatin1String("-wide") : QLatin1String("-narrow")));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin then. A
    // value already in the environment is kept, so the pages can also be shown on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    test::isolateHome();
    QApplication app(argc, argv);
    vorn::ui::VornTheme::apply(app);
    // Checked after QApplication has taken its own options out of argc and argv, so that what is
    // left at position 1 is the directory.
    if (argc < 2) {
        std::fprintf(stderr, "usage: aliases-screenshots DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    QTemporaryDir data;
    devserver::DevServerOptions options;
    options.dataDir = data.path();
    devserver::DevServer server(options);
    server.start();
    devserver::seedDemo(server, kPassphrase);

    demoPages(server);
    fullPage(server);

    std::printf("%d pictures\n", written);
    // One written picture is enough for success; pictures that failed show up only on stderr and
    // in the printed count.
    return written > 0 ? 0 : 1;
}
