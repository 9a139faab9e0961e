#pragma once
// The development server's SQLite file: the connection, the tables, transactions, settings and the server's secret.
// The queries of each area are a store of their own that this one hands out: accounts with their tokens, mail,
// aliases and browser sign-in channels. Every statement binds its values and every row is read by column name;
// failures raise StoreError.

#include "devserver/store_error.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <memory>

namespace quorvel::devserver {

class AccountStore;
class AliasStore;
class MailStore;
class ScanStore;

class ServerStore {
public:
    /// Opens (creating when needed) the database file. StoreError when it cannot be opened or set up.
    explicit ServerStore(const QString &databasePath);
    ~ServerStore();
    ServerStore(const ServerStore &) = delete;
    ServerStore &operator=(const ServerStore &) = delete;

    /// A rollback-unless-committed scope over every store; nesting is not supported.
    class Transaction {
    public:
        explicit Transaction(ServerStore &store);
        ~Transaction();
        void commit();

    private:
        ServerStore &_store;
        bool _done = false;
    };

    /// A value of the settings table, or a null array.
    QByteArray setting(const QString &key);
    void setSetting(const QString &key, const QByteArray &value);

    /// 32 random bytes drawn on first use and kept; keys the fake salts of unknown addresses.
    QByteArray serverSecret();

    /// Accounts, their session tokens and the code step each used last.
    AccountStore &accounts() { return *_accounts; }
    /// Messages with their attachments, flags and folders, used bytes, submissions, relayed mail and large
    /// attachments.
    MailStore &mail() { return *_mail; }
    /// Addresses that deliver to an account besides its own.
    AliasStore &aliases() { return *_aliases; }
    /// Browsers waiting to be signed in by a device.
    ScanStore &scanChannels() { return *_scanChannels; }

    /// 24 lower-case hex characters from the secure generator.
    static QString newId();

private:
    QSqlDatabase _db;
    QString _connection;
    // Each holds a reference to _db, which stays open for as long as they live.
    std::unique_ptr<AccountStore> _accounts;
    std::unique_ptr<MailStore> _mail;
    std::unique_ptr<AliasStore> _aliases;
    std::unique_ptr<ScanStore> _scanChannels;
};

} // namespace quorvel::devserver
