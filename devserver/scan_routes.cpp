// Browser sign-in by scanning: the browser opens a channel and shows its circle; a signed-in device reads the
// context, approves with the seed sealed to the browser's key and a signature over the channel, or rejects it.
// The server relays the sealed seed, which it cannot open.

#include "devserver/account_store.h"
#include "devserver/routes.h"
#include "devserver/scan_store.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/identity.h"
#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/visual_code_encoder.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtEndian>

#include <span>

namespace quorvel::devserver {

namespace {

constexpr qsizetype kChannelBytes = 16;
// What a browser may tell about itself: an origin is a scheme, a host and a port; a user agent is shown cut.
constexpr qsizetype kMaxOriginChars = 256;
constexpr qsizetype kMaxUserAgentChars = 512;
// Channels are kept this long after they expire, so a late poll still reads "expired", then deleted.
constexpr qint64 kExpiredChannelKeptMs = 10 * 60 * 1000;
constexpr qsizetype kSealedSeedBytes = crypto::kMinSealedBytes + crypto::kSeedBytes; // 92

QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

/// The 77 bytes the page's circle carries: 0x21 (sign-in, version 1), the channel, the browser's key, the expiry in
/// seconds (big-endian), whether an administrator session was asked for, and zeros. A device reads the channel
/// and the expiry; the rest is this server's own.
QByteArray signInPayload(const ScanChannel &channel)
{
    QByteArray payload;
    payload.reserve(77);
    payload.append(char(0x21));
    payload.append(QByteArray::fromHex(channel.id.toLatin1()));
    payload.append(channel.browserPublicKey);
    char expiry[4];
    qToBigEndian(quint32(qMax<qint64>(0, channel.expiresAtMs / 1000)), expiry);
    payload.append(expiry, 4);
    payload.append(char(channel.adminRequested ? 1 : 0));
    payload.append(QByteArray(77 - payload.size(), '\0'));
    return payload;
}

/// The circle of `payload`, drawn by the same encoder and raster the client uses (720 x 720 PNG).
QByteArray renderCircle(const QByteArray &payload)
{
    const vorn::code::VisualCodeEncoder encoder;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(payload.constData());
    return vorn::code::rasterPng(encoder.encodeToBits(std::span(bytes, std::size_t(payload.size()))));
}

QByteArray signInPage()
{
    QFile file(QStringLiteral(":/devserver/web/sign_in.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the sign-in page is missing from the resources");
    }
    return file.readAll();
}

} // namespace

ScanChannel DevServer::openSignInChannel(const NewSignInChannel &request)
{
    if (request.browserPublicKey.size() != crypto::kKeyBytes) {
        throw DevServerError(QStringLiteral("A browser key is 32 bytes."));
    }
    _store->scanChannels().deleteExpiredBefore(nowMs() - kExpiredChannelKeptMs);
    ScanChannel channel;
    channel.id = crypto::toHex(crypto::randomBytes(kChannelBytes));
    channel.browserPublicKey = request.browserPublicKey;
    channel.origin = request.origin;
    channel.userAgent = request.userAgent;
    channel.ip = request.ip;
    channel.approximateLocation = request.approximateLocation;
    channel.adminRequested = request.adminRequested;
    channel.matchCode = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100), 2, 10, QLatin1Char('0'));
    channel.expiresAtMs = nowMs() + request.lifetimeMs;
    channel.state = QStringLiteral("pending");
    _store->scanChannels().insert(channel);
    return channel;
}

void DevServer::addScanRoutes()
{
    const auto pendingChannel = [this](const QString &id) {
        const std::optional<ScanChannel> channel = _store->scanChannels().byId(id);
        if (!channel) {
            throw HttpError(404, QStringLiteral("This sign-in request is not known."));
        }
        if (channel->expiresAtMs <= nowMs()) {
            throw HttpError(410, QStringLiteral("This sign-in request has expired."));
        }
        if (channel->state != QLatin1String("pending")) {
            throw HttpError(409, QStringLiteral("This sign-in request was already answered."));
        }
        return *channel;
    };

    // The browser's side: the page, its channel, the channel's circle, then polling.
    addRoute("GET", "/", Access::open, [](Context &) {
        HttpReply reply = HttpReply::bytes(signInPage(), "text/html; charset=utf-8");
        // The page holds a private key: nothing but this server may run code in it or frame it.
        reply.headers.append(std::pair<QByteArray, QByteArray>(
            "Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                       "img-src 'self'; connect-src 'self'; frame-ancestors 'none'"));
        reply.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
        return reply;
    });

    addRoute("GET", "/api/auth/scan/channel/{}/code", Access::open, [this](Context &c) {
        const std::optional<ScanChannel> channel = _store->scanChannels().byId(c.params[0]);
        if (!channel) {
            throw HttpError(404, QStringLiteral("This sign-in request is not known."));
        }
        HttpReply reply = HttpReply::bytes(renderCircle(signInPayload(*channel)), "image/png");
        reply.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
        return reply;
    });

    addRoute("POST", "/api/auth/scan/channel", Access::open, [this](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        NewSignInChannel request;
        request.browserPublicKey = requireBase64(body, QStringLiteral("browserPublicKey"));
        if (request.browserPublicKey.size() != crypto::kKeyBytes) {
            throw HttpError(400, QStringLiteral("The field \"browserPublicKey\" must hold 32 bytes."));
        }
        const QByteArray origin = c.request.header("origin");
        request.origin = origin.isEmpty() ? optionalString(body, QStringLiteral("origin")).value_or(baseUrl().toString())
                                          : QString::fromUtf8(origin);
        if (request.origin.size() > kMaxOriginChars) {
            throw HttpError(400, QStringLiteral("The origin is too long (at most %1 characters).").arg(kMaxOriginChars));
        }
        request.userAgent = QString::fromUtf8(c.request.header("user-agent")).left(kMaxUserAgentChars);
        request.ip = QStringLiteral("127.0.0.1");
        const QString peer = QStringLiteral("channel:") + c.request.peer;
        requireNotThrottled(_channelsOpened, {peer},
                            QStringLiteral("Too many sign-in requests. Try again in %1 seconds."));
        _channelsOpened.record(peer, nowMs());
        request.adminRequested = optionalBool(body, QStringLiteral("adminRequested")).value_or(false);
        const ScanChannel channel = openSignInChannel(request);
        return HttpReply::json({{QStringLiteral("channelId"), channel.id},
                                {QStringLiteral("matchCode"), channel.matchCode},
                                {QStringLiteral("expiresAt"), isoTime(channel.expiresAtMs)}});
    });

    addRoute("GET", "/api/auth/scan/channel/{}", Access::open, [this](Context &c) {
        std::optional<ScanChannel> channel = _store->scanChannels().byId(c.params[0]);
        if (!channel) {
            throw HttpError(404, QStringLiteral("This sign-in request is not known."));
        }
        QJsonObject reply{{QStringLiteral("state"), channel->state}};
        if (channel->state == QLatin1String("approved")) {
            // The sealed seed and a session go out once; the channel is then spent.
            const auto account = _store->accounts().byId(channel->accountId);
            reply.insert(QStringLiteral("sealedSeed"), crypto::toBase64(channel->sealedSeed));
            reply.insert(QStringLiteral("signature"), crypto::toBase64(channel->signature));
            reply.insert(QStringLiteral("signingPublicKey"), crypto::toBase64(account->signingPublicKey));
            reply.insert(QStringLiteral("token"), _store->accounts().issueToken(account->id, TokenKind::session, 0));
            reply.insert(QStringLiteral("user"), accountJson(*account));
            channel->state = QStringLiteral("completed");
            channel->sealedSeed.clear();
            _store->scanChannels().update(*channel);
        } else if (channel->state == QLatin1String("pending") && channel->expiresAtMs <= nowMs()) {
            reply.insert(QStringLiteral("state"), QStringLiteral("expired"));
        }
        return HttpReply::json(reply);
    });

    // The signed-in device's side.
    addRoute("GET", "/api/auth/scan/channel/{}/context", Access::session, [pendingChannel](Context &c) {
        const ScanChannel channel = pendingChannel(c.params[0]);
        return HttpReply::json({
            {QStringLiteral("channelId"), channel.id},
            {QStringLiteral("browserPublicKey"), crypto::toBase64(channel.browserPublicKey)},
            {QStringLiteral("origin"), channel.origin},
            {QStringLiteral("userAgent"), channel.userAgent},
            {QStringLiteral("ip"), channel.ip},
            {QStringLiteral("approximateLocation"), channel.approximateLocation},
            {QStringLiteral("adminRequested"), channel.adminRequested},
            {QStringLiteral("expiresAt"), isoTime(channel.expiresAtMs)},
            {QStringLiteral("matchCode"), channel.matchCode},
            // No list: device and page derive the same four choices from the code and the channel.
            {QStringLiteral("matchChoices"), QJsonArray()},
        });
    });

    addRoute("POST", "/api/auth/scan/channel/{}/approve", Access::session, [this, pendingChannel](Context &c) {
        ScanChannel channel = pendingChannel(c.params[0]);
        const QJsonObject body = c.request.jsonBody();
        const QByteArray sealedSeed = requireBase64(body, QStringLiteral("sealedSeed"));
        const QByteArray signature = requireBase64(body, QStringLiteral("signature"));
        const QString matchCode = requireString(body, QStringLiteral("matchCode"));
        if (sealedSeed.size() != kSealedSeedBytes || signature.size() != crypto::kSignatureBytes) {
            throw HttpError(400, QStringLiteral("The sealed seed or the signature has the wrong size."));
        }
        if (matchCode != channel.matchCode) {
            channel.state = QStringLiteral("rejected");
            _store->scanChannels().update(channel);
            throw HttpError(409, QStringLiteral("That match code is not the one the website shows."));
        }
        if (channel.adminRequested && !c.me().isAdmin) {
            throw HttpError(403, QStringLiteral("This account cannot open an administrator session."));
        }
        // The approval must come from this account's identity, for this channel, browser key and origin.
        const QByteArray challenge = QByteArray::fromHex(channel.id.toLatin1()) + channel.browserPublicKey
                                     + channel.origin.toUtf8();
        if (!crypto::blocking::verify(challenge, signature, c.me().signingPublicKey)) {
            throw HttpError(403, QStringLiteral("The approval is not signed by this account's key."));
        }
        channel.state = QStringLiteral("approved");
        channel.accountId = c.me().id;
        channel.sealedSeed = sealedSeed;
        channel.signature = signature;
        _store->scanChannels().update(channel);
        return HttpReply::noContent();
    });

    addRoute("POST", "/api/auth/scan/channel/{}/reject", Access::session, [this](Context &c) {
        std::optional<ScanChannel> channel = _store->scanChannels().byId(c.params[0]);
        if (!channel) {
            throw HttpError(404, QStringLiteral("This sign-in request is not known."));
        }
        if (channel->state == QLatin1String("pending")) {
            channel->state = QStringLiteral("rejected");
            _store->scanChannels().update(*channel);
        }
        return HttpReply::noContent();
    });
}

} // namespace quorvel::devserver
