// quorvel: the desktop client.

#include "quorvel/core/api_client.h"
#include "quorvel/core/app_scope.h"
#include "quorvel/core/local_db.h"
#include "quorvel/core/mailbox_controller.h"
#include "quorvel/core/vault.h"
#include "quorvel/core/session_controller.h"
#include "quorvel/core/version.h"
#include "quorvel/main/quorvel_app.h"
#include "quorvel/services/mail_repository.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char **argv)
{
    // The FFmpeg media backend plays MP4 and WebM; GStreamer here plays neither without extra plugins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QString::fromLatin1(quorvel::kAppVersion));
    vorn::ui::VornTheme::apply(app);
    // English (United States) is the one locale the program speaks; dates follow it whatever the system's is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Built once for the process, never replaced. Nothing here touches storage or the network.
    quorvel::ApiClient api(quorvel::ApiClient::defaultBaseUrl(), QString::fromLatin1(quorvel::kAppVersion));
    quorvel::MailRepository repository(api, quorvel::LocalDb::instance(), quorvel::Vault::instance());
    quorvel::SessionController session(api);
    quorvel::MailboxController mailbox(repository);
    quorvel::AppScope scope{session, &mailbox, &repository};

    quorvel::QuorvelApp root(scope, [&session] { session.restore(); });
    root.resize(1280, 800);
    root.show();
    return app.exec();
}
