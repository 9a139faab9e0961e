// update-screenshots DIR: renders the update screen in each phase, wide (1280 x 800) and narrow (600 x 900), and the
// update banner, to DIR/update-{phase}-{wide|narrow}.png, offscreen, against an in-process downloads site.

#include "devserver/dev_server.h"
#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/client/services/app_update_service.h"
#include "quorvel/ui/components/update_banner.h"
#include "quorvel/ui/screens/update_screen.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"
#include "tests/update/update_support.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

// Drives the update screen and its controller through their states against a local site and saves
// a picture of each one. The program prepares Qt, the output folder and the site, then render()
// walks the states in a fixed order. The early scenes depend on the site having no release yet;
// the later ones share one Updater, and each starts from the state the one before it left behind.
// Each Updater gets its own subfolder, so preferences and downloads do not carry over between
// scenes.
const QSize kWide(1280, 800);
const QSize kNarrow(600, 900);

QString outDir;
// Counts saved pictures only: eight phases in two sizes plus one banner make 17 when every save
// succeeds.
int written = 0;

void shoot(QWidget &widget, const QString &name, QSize size)
{
    widget.resize(size);
    widget.show();
    for (int round = 0; round < 6; ++round) { // layouts that depend on a width settle over a few passes
        QCoreApplication::processEvents();
    }
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    ++written;
    std::printf("%s\n", qPrintable(path));
}

void both(QWidget &widget, const QString &phase)
{
    shoot(widget, QStringLiteral("update-%1-wide").arg(phase), kWide);
    shoot(widget, QStringLiteral("update-%1-narrow").arg(phase), kNarrow);
}

// A controller of its own over a service pointed at `base`.
struct Updater {
    Updater(const QUrl &base, const QString &home, std::optional<UpdatePlatform> platform = UpdatePlatform::linux)
        : preferences(home + QStringLiteral("/prefs.ini"), QSettings::IniFormat),
          service([&] {
              AppUpdateServiceOptions options;
              options.downloadsBaseUrl = base;
              options.downloadDir = home + QStringLiteral("/updates");
              options.platform = platform;
              options.installDir = home + QStringLiteral("/install");
              // Takes the place of the real launch: deletes the folder holding the file named by
              // the first argument, then reports success.
              options.startDetached = [](const QString &, const QStringList &arguments) {
                  QDir(QFileInfo(arguments.value(0)).path()).removeRecursively(); // nothing is started here
                  return true;
              };
              return options;
          }()),
          controller(service, preferences, AppUpdateControllerOptions{.exitProgram = [] {}})
    {
        // Only the screen's own check runs; a check at start-up would race the pictures.
        preferences.setValue(AppUpdateController::kLastCheckKey, QDateTime::currentMSecsSinceEpoch());
        runTask(controller.start());
    }
    // Call this once a screen exists, because the screen is what begins the check; an idle
    // controller ends the wait at once.
    void settle() { waitUntil([this] { return !controller.isBusy(); }); }

    // Declaration order matters: members are initialised in this order, and the controller is
    // built from the two above it.
    QSettings preferences;
    AppUpdateService service;
    AppUpdateController controller;
};

void render(devserver::DevServer &server, const QString &home)
{
    {
        // Must run before the publish below, while the site has nothing newer to offer.
        Updater nothing(server.downloadsBaseUrl(), home + QStringLiteral("/a"));
        UpdateScreen screen(nothing.controller);
        nothing.settle();
        both(screen, QStringLiteral("up-to-date"));
    }
    {
        Updater elsewhere(server.downloadsBaseUrl(), home + QStringLiteral("/b"), std::nullopt);
        UpdateScreen screen(elsewhere.controller);
        elsewhere.settle();
        both(screen, QStringLiteral("no-platform"));
    }
    {
        test::ScriptedHttpServer silent; // never answers: the check stays in progress
        // There is no settle() in this scene, since the controller stays busy for as long as the
        // server is silent.
        Updater waiting(silent.url(), home + QStringLiteral("/c"));
        UpdateScreen screen(waiting.controller);
        both(screen, QStringLiteral("checking"));
    }
    {
        // Keeps the address of a server that is destroyed at the end of the inner block, so the
        // check finds nobody listening.
        QUrl closed;
        {
            test::ScriptedHttpServer gone;
            closed = gone.url();
        }
        Updater offline(closed, home + QStringLiteral("/d"));
        UpdateScreen screen(offline.controller);
        offline.settle();
        both(screen, QStringLiteral("error"));
    }

    const QString archive = home + QStringLiteral("/quorvel-linux-v1.2.0-x64.tar.gz");
    // 48 MiB is large enough for the transfer to be caught halfway.
    test::writeRandomFile(archive, 48 * 1024 * 1024);
    server.downloads().publish(archive, QStringLiteral("1.2.0"),
                               {QStringLiteral("[security] Sessions end on every device when you change your passphrase"),
                                QStringLiteral("[feature] An update banner above the message list"),
                                QStringLiteral("[improvement] Large folders open twice as fast"),
                                QStringLiteral("[bugfix] Replies keep the original message's date"),
                                QStringLiteral("Thanks to everyone who reported problems")});
    Updater updater(server.downloadsBaseUrl(), home + QStringLiteral("/e"));
    UpdateScreen screen(updater.controller);
    updater.settle();
    both(screen, QStringLiteral("available"));
    {
        QWidget mailboxTop; // the strip as it sits above the message list
        auto *column = new QVBoxLayout(&mailboxTop);
        column->setContentsMargins(16, 12, 16, 12);
        // The parent widget owns the banner, and both go before the controller they show.
        column->addWidget(new UpdateBanner(updater.controller, [] {}, &mailboxTop));
        column->addStretch(1);
        shoot(mailboxTop, QStringLiteral("update-banner-narrow"), QSize(600, 76));
    }

    // Set before the download starts, so the slowed transfer is still running while both pictures
    // are taken.
    server.downloads().setFaults({.chunkDelayMs = 5});
    bool done = false;
    // Starts the download without waiting for it; `done` turns true when it finishes.
    QCoro::connect(updater.controller.download(), &screen, [&] { done = true; });
    // Unknown progress counts as 0, so the wait ends only after about 2.5 of the 48 MiB have
    // arrived.
    waitUntil([&] { return updater.controller.snapshot().progress().value_or(0) > 0.05; });
    both(screen, QStringLiteral("downloading"));
    server.downloads().setFaults({});
    waitUntil([&] { return done; }, std::chrono::minutes(2));
    both(screen, QStringLiteral("downloaded"));

    // The controller's exitProgram is empty here, so the process lives on to take the last
    // pictures.
    runTask(updater.controller.install());
    both(screen, QStringLiteral("installing"));
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which reads the variable when constructed; a value set by the
    // caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    vorn::ui::VornTheme::apply(app);
    vorn::ui::DisplayPreferences::instance().setReduceMotion(true);
    // Fixes number and date formats, whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // QApplication has already removed Qt's own options from argc: with only `-platform xcb`
    // given, argc is 1 and the usage text appears.
    if (argc < 2) {
        std::fprintf(stderr, "usage: update-screenshots DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Declared before the server, so the folder is deleted only after the server is gone.
    QTemporaryDir data;
    devserver::DevServerOptions options;
    options.dataDir = data.path() + QStringLiteral("/site");
    devserver::DevServer server(options);
    server.start();
    render(server, data.path());
    std::printf("%d pictures\n", written);
    return 0;
}
