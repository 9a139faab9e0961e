// quorvel: the desktop client.

#include "quorvel/client/app_scope.h"
#include "quorvel/client/app_services.h"
#include "quorvel/client/platform/private_runtime_folder.h"
#include "quorvel/client/platform/single_instance.h"
#include "quorvel/ui/components/folder_rail.h"
#include "quorvel/ui/main/quorvel_app.h"
#include "quorvel/ui/main/startup_probe.h"
#include "quorvel/ui/main/window_icon.h"
#include "quorvel/ui/screens/splash_screen.h"
#include "quorvel_base/process_tuning.h"
#include "quorvel_base/version.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QThreadPool>

int main(int argc, char **argv)
{
    // Before any key or token is held: no core file, no other process of the user reading this one's memory.
    quorvel::tuning::keepMemoryPrivate();
    // The FFmpeg media backend plays MP4 and WebM; GStreamer here plays neither without extra plugins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    QApplication app(argc, argv);
    // The session bus serves accessibility, notifications and the secret store; its first user waits while it is
    // connected (a round trip, or without a bus the attempt to start one), so a worker connects it while the
    // window is built.
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QString::fromLatin1(quorvel::kAppVersion));
    // The launcher entry's name (quorvel.desktop): docks group the window under it and show its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
    // Every window of the program takes it.
    QApplication::setWindowIcon(quorvel::windowIcon());

    // A second start hands its command line (a mailto: link, or nothing) to the running program and ends.
    const bool probing = quorvel::startup::probing();
    const QStringList arguments = QApplication::arguments().mid(1);
    quorvel::SingleInstance instance;
    if (!probing && instance.handOverOrListen(arguments)) {
        return 0;
    }
    // The one instance: decrypted copies a crashed run left go now, this run's when it ends (after the window).
    const quorvel::PrivateRuntimeSweep runtimeSweep(!probing);
    vorn::ui::VornTheme::apply(app);
    // English (United States) is the one locale the program speaks; dates follow it whatever the system's is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Built once for the process, never replaced. Nothing here touches storage or the network.
    quorvel::AppServices services(quorvel::AppStores::process(),
                                  {.appVersion = QString::fromLatin1(quorvel::kAppVersion)});
    quorvel::AppScope scope{services.session,        services.mailbox,         services.repository,
                            services.updates,        services.keyTransfer,     services.signInApproval,
                            services.stores.database, services.stores.vault};
    quorvel::SessionController &session = services.session;
    // A first start builds the sign-in screen as the first frame instead of a splash replaced a moment later.
    session.signOutAtOnceOnFirstStart();
    if (session.state().status == quorvel::SessionStatus::starting) {
        // Decoded on workers, ready by the first frames: the splash's, then the mailbox's rail.
        quorvel::SplashScreen::preparePictures(app.devicePixelRatio());
        quorvel::FolderRail::preparePictures(app.devicePixelRatio());
    }

    // The start-up benchmark's probe: the sign-in screen, or a signed-in mailbox listing what the device holds,
    // counts as shown once it has painted.
    quorvel::QuorvelApp *shown = nullptr;
    const auto reportSignIn = [&shown] {
        if (shown && shown->currentRoot() == quorvel::QuorvelApp::Root::signIn) {
            shown->repaint();
            shown = nullptr; // once
            quorvel::startup::report(QStringLiteral("sign-in-shown"));
            QApplication::quit();
        }
    };
    const auto reportMailbox = [&shown, &services] {
        const quorvel::MailboxState &listing = services.mailbox.state();
        if (shown && shown->currentRoot() == quorvel::QuorvelApp::Root::mailbox && !listing.loading &&
            !listing.entries.isEmpty()) {
            shown->repaint();
            shown = nullptr; // once
            quorvel::startup::report(QStringLiteral("mailbox-shown"));
            QApplication::quit();
        }
    };
    quorvel::QuorvelApp root(scope, [&services, probing, reportSignIn] {
        if (probing) {
            quorvel::startup::report(QStringLiteral("first-frame"));
            reportSignIn();
        }
        // Neither is waited for: their outcomes reach the screens through the controllers' states.
        services.session.restore();
        services.updates.start();
    });
    if (probing) {
        shown = &root;
        QObject::connect(&session, &quorvel::SessionController::changed, &root, reportSignIn);
        // Queued: the mailbox screen takes the new listing first.
        QObject::connect(&services.mailbox, &quorvel::MailboxController::changed, &root, reportMailbox,
                         Qt::QueuedConnection);
    }
    QObject::connect(&instance, &quorvel::SingleInstance::argumentsReceived, &root,
                     &quorvel::QuorvelApp::handleArguments);
    root.resize(1280, 800);
    root.show();
    root.handleArguments(arguments);
    const int status = QApplication::exec();
    services.stores.database.close();
    return status;
}
