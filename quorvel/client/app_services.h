#pragma once
// The client composed once: the API client, the mail repository, the session and the mailbox, over the device's
// stores. `main` builds one for the process over the process-wide stores; tests build one per device over their own.
// Members are built in declaration order and live as long as the object; nothing replaces them.

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/app_update_service.h"
#include "quorvel/client/services/key_transfer.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/services/sign_in_approval.h"

#include <QSettings>
#include <QUrl>

#include <chrono>

namespace quorvel {

class AppSecureStorage;
class LocalCrypto;
class LocalDb;
class Vault;

/// Where the device keeps its secrets and its mail.
struct AppStores {
    AppSecureStorage &storage;
    Vault &vault;
    LocalCrypto &localCrypto;
    LocalDb &database;

    /// The process-wide stores.
    static AppStores process();
};

struct AppServicesOptions {
    QUrl apiBaseUrl = ApiClient::defaultBaseUrl();
    QString appVersion;
    std::chrono::milliseconds refreshInterval = MailboxController::kRefreshInterval;
    AppUpdateServiceOptions updates;
};

class AppServices {
public:
    AppServices(AppStores stores, AppServicesOptions options);
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    AppStores stores;
    ApiClient api;
    MailRepository repository;
    SessionController session;
    MailboxController mailbox;
    KeyTransfer keyTransfer;
    SignInApproval signInApproval;
    QSettings preferences;
    AppUpdateService updateService;
    AppUpdateController updates;
};

} // namespace quorvel
