#pragma once
// quorvel-devserver: a small mail service of the project's own, speaking the service's API on loopback.
// It stores everything in one SQLite file in its data folder and seals mail with the project's crypto, so what it
// hands out is exactly what a client must open. Tests start it in-process on an ephemeral port.

#include "devserver/account_store.h"
#include "devserver/alias_store.h"
#include "devserver/attachment_files.h"
#include "devserver/attempt_throttle.h"
#include "devserver/downloads_site.h"
#include "devserver/http_exchange.h"
#include "devserver/http_front.h"
#include "devserver/mail_store.h"
#include "devserver/scan_store.h"
#include "devserver/server_store.h"
#include "quorvel_crypto/src/bytes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorvel {
struct ParsedMessage;
}

namespace quorvel::devserver {

/// A failure of the server's own set-up or administration, with a text for whoever runs it.
class DevServerError : public std::runtime_error {
public:
    explicit DevServerError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

inline constexpr qint64 kDefaultQuotaBytes = 1024ll * 1024 * 1024;
inline constexpr int kAliasLimit = 25;

struct DevServerOptions {
    QString dataDir;                  // holds devserver.db; created when missing
    quint16 port = 0;                 // 0: an ephemeral port
    QString mailDomain = QStringLiteral("quorvel.test");
    qint64 maxRequestBytes = 96ll * 1024 * 1024;  // any request but a large-attachment upload (413 above)
    qint64 maxUploadBytes = 512ll * 1024 * 1024;  // a large-attachment upload
    qint64 spoolUploadsAboveBytes = 1024 * 1024;  // an upload body longer than this goes to disk as it arrives
    qint64 attachmentApartBytes = 512 * 1024;     // received attachments above this are stored apart from the body
    qint64 maxOpenRequestBytes = 64 * 1024;       // a request that needs no session, or has none (413 above)
    HttpServerLimits http;            // timeouts and caps of the HTTP side
    std::function<qint64()> clock;    // milliseconds since the epoch; the system clock when empty
};

struct NewAccount {
    QString address;
    QString passphrase;
    QString displayName; // the address's local part when empty
    bool totp = false;
    bool admin = false;
    qint64 quotaBytes = kDefaultQuotaBytes;
};

/// What creating an account hands back to its caller. The server itself keeps neither the seed nor the auth key.
struct CreatedAccount {
    QString id;
    QString address;
    QByteArray totpSecret; // empty without two-factor sign-in
    QString totpSecretBase32;
    QString otpauthUri;
    crypto::SecretBytes seed;
    QString authKey;         // Base64, what a client sends to "/auth/login"
    QByteArray mailPublicKey;
};

/// What a browser gives when it asks to be signed in by a device.
struct NewSignInChannel {
    QByteArray browserPublicKey; // X25519, 32 bytes
    QString origin;
    QString userAgent;
    QString ip;
    QString approximateLocation;
    bool adminRequested = false;
    qint64 lifetimeMs = 120000;
};

class DevServer : public QObject {
    Q_OBJECT
public:
    /// Opens the data folder and its database. DevServerError when either cannot be used.
    explicit DevServer(DevServerOptions options, QObject *parent = nullptr);
    ~DevServer() override;

    /// Listens on 127.0.0.1 only. DevServerError when the port cannot be bound.
    void start();
    quint16 port() const { return _port; }
    /// http://127.0.0.1:{port}
    QUrl baseUrl() const;
    /// {baseUrl}/api, the client's API base URL.
    QUrl apiBaseUrl() const;
    /// {baseUrl}/downloads, the client's downloads base URL.
    QUrl downloadsBaseUrl() const;
    /// The downloads site: its releases and its switch for faults.
    DownloadsSite &downloads() { return *_downloads; }
    QString mailDomain() const { return _options.mailDomain; }
    QString dataDir() const { return _options.dataDir; }

    /// Creates an account as its activation would: a fresh seed and salt, the Argon2id keys (~0.2 s), the wrapped
    /// seed and the identity's public keys. DevServerError for a malformed or taken address or an empty passphrase.
    CreatedAccount addAccount(const NewAccount &account);
    /// Adds an alias of an existing account; a team alias may be shared by several accounts.
    AliasRecord addAlias(const QString &accountAddress, const QString &localPart, bool team);

    /// Opens a browser sign-in channel with a fresh id and two-digit match code.
    ScanChannel openSignInChannel(const NewSignInChannel &request);

    /// Stores a message for `account`, sealed to its mail key with the header given. Attachments go apart from
    /// the body, each sealed under the content key with "{id}:{i}".
    QString storeSealed(const AccountRecord &account, const QString &folder, const QByteArray &body,
                        const QJsonObject &header, const QList<QByteArray> &apartAttachments, MessageRecord flags);

    /// Stores `raw` (already parsed as `parsed`) for `account` in `folder`: the header its client reads, the body
    /// sealed to its mail key, large attachments apart. Sender checks default to a local sender's.
    QString deliver(const AccountRecord &account, const QByteArray &raw, const ParsedMessage &parsed,
                    const QString &folder, MessageRecord flags);

    /// Replaces the clock (milliseconds since the epoch).
    void setClock(std::function<qint64()> clock) { _options.clock = std::move(clock); }
    qint64 nowMs() const;

    ServerStore &store() { return *_store; }

    /// Keeps an uploaded large attachment: its bytes (the spooled body when given, else `bytes`) as a file of its
    /// own, then its record. StoreError when either cannot be kept; nothing is left half-kept then.
    void keepLargeAttachment(const LargeAttachmentRecord &record, const QByteArray &bytes,
                             QTemporaryFile *spooled = nullptr);
    /// Removes a large attachment: its record and its file.
    void removeLargeAttachment(const QString &token);
    /// Where the file of an upload kept by token lives, and where upload bodies are spooled.
    const AttachmentFiles &attachmentFiles() const { return *_files; }

    /// Handles one request; public so that the HTTP front and tests of routing share it. A refusal is a reply with
    /// its status; a failure of the store or of a file is thrown (StoreError and the like) for the front to answer.
    HttpReply dispatch(const HttpRequest &request);
    /// The largest body a request with this head may carry: an upload with a live session may be large, a request
    /// to a route open to anyone (or without a session) only small, so strangers cannot make the server hold much.
    /// A large-attachment upload's body may be spooled to disk. It reads the store (the session, the space used):
    /// StoreError when that fails, which the front answers with 500 before any of the body is read.
    BodyAllowance bodyLimitFor(const HttpRequest &head);
    /// Changes the HTTP side's timeouts and caps; connections opened from now on use them.
    void setHttpLimits(const HttpServerLimits &limits);
    /// Connections open now.
    int connectionCount() const { return _front ? _front->connectionCount() : 0; }

private:
    struct Route;
    struct Context;
    enum class Access { open, session, totpPending };

    void authorize(Access access, Context &context);
    const Route *findRoute(const HttpRequest &request, QStringList &params, bool &pathKnown) const;
    void addRoute(const char *method, const char *pattern, Access access, std::function<HttpReply(Context &)> handler);
    void addAuthRoutes();
    void addMailRoutes();
    void addAliasRoutes();
    void addUploadRoutes();
    void addSubmitRoutes();
    void addScanRoutes();

    QJsonObject accountJson(const AccountRecord &account);
    QString accountDomain(const AccountRecord &account) const;
    /// Every address the account may send from, lower case: primary, aliases, team aliases.
    QStringList identitiesOf(const AccountRecord &account);
    /// Accounts that receive mail sent to `address` (its owner, or every member of a team alias).
    QList<AccountRecord> recipientsFor(const QString &address);
    /// Whether an account or an alias already holds `address` (lower case).
    bool addressTaken(const QString &address);
    HttpReply submit(Context &context);

    /// 429 with Retry-After while any of `keys` of `throttle` must wait.
    void requireNotThrottled(const AttemptThrottle &throttle, const QStringList &keys, const QString &message);
    /// 413 when `addedBytes` more would take the account past its quota (a quota of 0 is no limit).
    void requireRoom(const AccountRecord &account, qint64 addedBytes);

    DevServerOptions _options;
    // Wrong codes per account, across every code step: a fresh passphrase step does not reset them.
    AttemptThrottle _wrongCodes{{.freeAttempts = 5, .firstDelayMs = 30000, .maxDelayMs = 3600000,
                                 .forgetAfterMs = 3600000}};
    // Wrong passphrases per address asked for, and per peer whatever the address.
    AttemptThrottle _wrongPassphrases{{.freeAttempts = 10, .firstDelayMs = 30000, .maxDelayMs = 3600000,
                                       .forgetAfterMs = 3600000}};
    AttemptThrottle _wrongPassphrasesByPeer{{.freeAttempts = 50, .firstDelayMs = 1000, .maxDelayMs = 300000,
                                             .forgetAfterMs = 900000}};
    // Browser sign-in channels opened per peer.
    AttemptThrottle _channelsOpened{{.freeAttempts = 30, .firstDelayMs = 2000, .maxDelayMs = 300000,
                                     .forgetAfterMs = 120000}};
    std::unique_ptr<ServerStore> _store;
    std::unique_ptr<AttachmentFiles> _files;
    std::unique_ptr<DownloadsSite> _downloads; // before the front: its streams refer to it
    std::unique_ptr<HttpFront> _front;
    QList<Route> _routes;
    quint16 _port = 0;
};

/// Lower case without surrounding space.
QString normalizeAddress(const QString &address);

} // namespace quorvel::devserver
