#include "quorvel/client/app_services.h"

#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"

namespace quorvel {

AppStores AppStores::process()
{
    return AppStores{AppSecureStorage::instance(), Vault::instance(), LocalCrypto::instance(), LocalDb::instance()};
}

AppServices::AppServices(AppStores stores, AppServicesOptions options)
    : stores(stores), api(options.apiBaseUrl, options.appVersion),
      repository(api, stores.database, stores.vault),
      session(api, stores.vault, stores.storage, stores.localCrypto, stores.database),
      mailbox(repository, options.refreshInterval), keyTransfer(stores.vault), signInApproval(api, stores.vault),
      updateService(options.updates),
      updates(updateService, preferences)
{
    prepareOwnerOnlySettings(preferences);
    // The mailbox lets go of the account before anything of it is erased, so no reply still on its way can write
    // the old account's mail into the next one's database.
    QObject::connect(&session, &SessionController::signingOut, &mailbox, &MailboxController::reset);
}

} // namespace quorvel
