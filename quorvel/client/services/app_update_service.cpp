/*
 * Sets up the update service before its parts do any work. Options the caller left empty are
 * filled in first, and the parts that talk to the site, download and install are then built from
 * that filled-in copy. An empty installDir is passed on to the installer as it is.
 */
#include "quorvel/client/services/app_update_service.h"

#include "quorvel/client/platform/app_paths.h"
#include "quorvel/client/platform/desktop_launcher.h"

#include <QCoreApplication>
#include <QProcess>

namespace quorvel {

namespace {

AppUpdateServiceOptions withDefaults(AppUpdateServiceOptions options)
{
    if (options.downloadsBaseUrl.isEmpty()) {
        options.downloadsBaseUrl = AppUpdateService::defaultDownloadsBaseUrl();
    }
    if (options.downloadDir.isEmpty()) {
        options.downloadDir = appSupportDir() + pathSeparator() + QStringLiteral("updates");
    }
    if (!options.startDetached) {
        options.startDetached = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (options.processId == 0) {
        options.processId = QCoreApplication::applicationPid();
    }
    return options;
}

} // namespace

// Members are initialised in their declared order, so _options must stay declared first: the parts
// read its filled-in values. _site likewise has to come before _manifests and _download, which are
// given it.
AppUpdateService::AppUpdateService(AppUpdateServiceOptions options, QObject *parent)
    : QObject(parent),
      _options(withDefaults(std::move(options))),
      _site(_options.downloadsBaseUrl, _options.connectTimeout, _options.receiveTimeout),
      _manifests(_site, _options.platform),
      _download(_site, _options.downloadDir),
      _installer(_options.platform, _options.installDir, _options.downloadDir, _options.startDetached,
                 _options.processId)
{
}

AppUpdateService::~AppUpdateService() = default;

QUrl AppUpdateService::defaultDownloadsBaseUrl()
{
#ifdef QUORVEL_DOWNLOADS_BASE_URL
    return QUrl(QStringLiteral(QUORVEL_DOWNLOADS_BASE_URL));
#else
    return QUrl(QStringLiteral("http://127.0.0.1:8787/downloads"));
#endif
}

} // namespace quorvel
