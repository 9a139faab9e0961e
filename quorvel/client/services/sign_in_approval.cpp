/*
 * Takes a picture of a code to an approved or rejected browser sign-in. inspect reads the picture
 * and checks the code's kind and expiry, then fetchContext asks the service who is waiting on that
 * channel and SignInRequest::fromContext validates the answer. The caller shows the request and
 * hands it back to approve, which posts the sealed seed and a signature, or to reject. Because the
 * request passes through the caller, approve checks its expiry and contents again before using
 * them. Refusals by the service surface as SignInApprovalFailure, except in reject.
 */
#include "quorvel/client/services/sign_in_approval.h"

#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/code_reading_hint.h"
#include "quorvel/client/services/visual_code_worker.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/seal.h"
#include "quorvel_crypto/src/visual_code.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace quorvel {

namespace {

// Far above any origin, user agent or place name a browser or the service produces, and small enough that
// nothing the screen shows or the approval signs can be blown up by a hostile answer.
constexpr qsizetype kMaxTextLength = 2048;

const QString kNoCode = QStringLiteral("No code found. Fill the circle in the frame and hold steady.");

// \A and \z bind the pattern to the whole text, where "$" would also accept a trailing newline. 32
// digits of either case stand for 16 bytes.
bool isChannelId(const QString &text)
{
    static const QRegularExpression hex32(QStringLiteral("\\A[0-9a-fA-F]{32}\\z"));
    return hex32.match(text).hasMatch();
}

// "07" passes; "7" and the "--" placeholder for a missing match code do not.
bool isTwoDigits(const QString &text)
{
    static const QRegularExpression twoDigits(QStringLiteral("\\A[0-9]{2}\\z"));
    return twoDigits.match(text).hasMatch();
}

// Builds the failure without throwing it, so the call sites keep a visible throw. The reason lands
// in the middle of a sentence: write it in lower case without a full stop.
SignInApprovalFailure unusable(const QString &reason)
{
    return SignInApprovalFailure(
        QStringLiteral("This sign-in request cannot be used: %1. Scan a new circle.").arg(reason));
}

/// The text under `key`: `fallback` when absent or null, a failure for any other type.
QString textField(const QJsonObject &answer, const QString &key, const QString &fallback = {})
{
    const QJsonValue value = answer.value(key);
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isString()) {
        throw unusable(QStringLiteral("\"%1\" is not a text").arg(key));
    }
    return value.toString();
}

// A missing or unreadable time becomes the present moment, so the expiry is never an invalid
// QDateTime and such a request gains no extra life.
QDateTime localTime(const QString &iso)
{
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toLocalTime() : QDateTime::currentDateTime();
}

} // namespace

QString SignInRequest::originHost() const
{
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() ? url.host() : origin;
}

SignInRequest SignInRequest::fromContext(const QJsonObject &answer, const QString &requestedChannel)
{
    SignInRequest request;
    // An answer that names no channel is taken to be for the requested one. Both sides are
    // compared in lower case, and the stored id stays lower case, which approve relies on when it
    // builds its path.
    request.channelId = textField(answer, QStringLiteral("channelId"), requestedChannel).toLower();
    if (request.channelId != requestedChannel.toLower()) {
        // The approval would go to a browser the user did not scan.
        throw unusable(QStringLiteral("the service answered for another channel"));
    }
    request.browserPublicKey = textField(answer, QStringLiteral("browserPublicKey"));
    request.origin = textField(answer, QStringLiteral("origin"));
    request.userAgent = textField(answer, QStringLiteral("userAgent"));
    request.ip = textField(answer, QStringLiteral("ip"));
    request.approximateLocation = textField(answer, QStringLiteral("approximateLocation"));
    // Only a JSON true counts: the text "true", the number 1 or a missing field give false,
    // without the failure a text field of the wrong type causes.
    request.adminRequested = answer.value(QStringLiteral("adminRequested")) == QJsonValue(true);
    request.matchCode = textField(answer, QStringLiteral("matchCode"), QStringLiteral("--"));
    request.expiresAt = localTime(textField(answer, QStringLiteral("expiresAt")));

    // toArray gives an empty list for anything that is not an array, and unfit entries are dropped
    // quietly: ["12", "7", 34, "56"] leaves "12" and "56".
    const QJsonValue choices = answer.value(QStringLiteral("matchChoices"));
    for (const QJsonValue &choice : choices.toArray()) {
        if (choice.isString() && isTwoDigits(choice.toString())) {
            request.matchChoices.append(choice.toString());
        }
    }
    // Must come before the choices are built, since fromHex below needs the channel to be proven
    // hexadecimal.
    if (const auto reason = unusableReason(request)) {
        throw unusable(*reason);
    }
    // Fewer than four usable choices are replaced as a whole, not topped up: "12" and "56" with
    // match code "56" give way to a list derived from that code and the channel. With the code
    // "--" nothing can be derived and the short list stays.
    if (request.matchChoices.size() < 4 && isTwoDigits(request.matchCode)) {
        request.matchChoices = crypto::blocking::buildMatchCodeChoices(request.matchCode,
                                                                       crypto::fromHex(request.channelId));
    }
    return request;
}

// Gives the first reason found, worded for unusable(), or nothing when the request can be used.
// Expiry is not judged here; approve checks it separately.
std::optional<QString> unusableReason(const SignInRequest &request)
{
    if (!isChannelId(request.channelId)) {
        return QStringLiteral("its channel is not 32 hexadecimal digits");
    }
    QByteArray key;
    // Bad Base64 arrives as an exception and is turned into a reason. A missing key is an empty
    // text, refused here or by the length check that follows.
    try {
        key = crypto::fromBase64(request.browserPublicKey);
    } catch (const std::exception &) {
        return QStringLiteral("the browser key is not valid Base64");
    }
    if (key.size() != crypto::kKeyBytes) {
        return QStringLiteral("the browser key is %1 bytes instead of %2").arg(key.size()).arg(crypto::kKeyBytes);
    }
    // Lengths are UTF-16 code units: 2048 passes, 2049 is refused. The match choices need no
    // check, as fromContext keeps only two-digit texts from the answer.
    for (const QString *text : {&request.origin, &request.userAgent, &request.ip, &request.approximateLocation,
                                &request.matchCode}) {
        if (text->size() > kMaxTextLength) {
            return QStringLiteral("a text in it is %1 characters long").arg(text->size());
        }
    }
    return std::nullopt;
}

SignInApproval::SignInApproval(ApiClient &api, Vault &vault) : _api(api), _vault(vault) {}

// Everything that can be judged on the device comes first; the service is asked only about an
// unexpired sign-in code. The picture is taken by value because the coroutine outlives the call,
// and this object must live until the task ends, since fetchContext is called after a suspension.
QCoro::Task<SignInRequest> SignInApproval::inspect(QByteArray picture)
{
    auto decoding = decodeVisualCodeDetailed(std::move(picture));
    const VisualCodeReading reading = co_await std::move(decoding);
    if (!reading.payload) {
        throw SignInApprovalFailure(kNoCode, codeReadingHint(reading.diagnostics));
    }
    const auto kind = crypto::peekCodeType(*reading.payload);
    if (!kind) {
        throw SignInApprovalFailure(QStringLiteral("That is not a Quorvel code."));
    }
    // The kind is settled before decodeSignIn runs, so a code of another kind is named to the user
    // instead of being parsed as a sign-in.
    if (*kind != crypto::CodeType::signIn) {
        throw SignInApprovalFailure(
            QStringLiteral("That is a %1 code, not a sign-in code.").arg(crypto::codeTypeLabel(*kind)));
    }
    const crypto::SignInCode code = crypto::decodeSignIn(*reading.payload);
    if (code.isExpired()) {
        throw SignInApprovalFailure(QStringLiteral("That sign-in code has expired. Refresh the page and scan again."));
    }
    auto fetching = fetchContext(crypto::toHex(code.channel));
    co_return co_await std::move(fetching);
}

QCoro::Task<SignInRequest> SignInApproval::fetchContext(QString channel)
{
    // The identifier becomes a path segment: nothing but hexadecimal digits may reach the URL.
    if (!isChannelId(channel)) {
        throw unusable(QStringLiteral("its channel is not 32 hexadecimal digits"));
    }
    QJsonObject answer;
    // Only an ApiException becomes a SignInApprovalFailure, carrying the service's message; other
    // exceptions pass through unchanged.
    std::optional<QString> refusal;
    try {
        auto call = _api.get(QStringLiteral("/auth/scan/channel/%1/context").arg(channel.toLower()));
        answer = co_await std::move(call);
    } catch (const ApiException &error) {
        refusal = error.message();
    }
    if (refusal) {
        throw SignInApprovalFailure(*refusal);
    }
    co_return SignInRequest::fromContext(answer, channel);
}

QCoro::Task<void> SignInApproval::approve(SignInRequest request, QString chosen)
{
    // Time has passed since inspect while the user was deciding, so the expiry is looked at again
    // before anything is sealed or signed.
    if (request.isExpired()) {
        throw SignInApprovalFailure(
            QStringLiteral("That sign-in request has expired. Refresh the page and scan again."));
    }
    // Keeps the fromHex and fromBase64 calls below from meeting malformed input, and the channel
    // id fit for the path.
    if (const auto reason = unusableReason(request)) {
        throw unusable(*reason);
    }
    // This reference into the vault is used only before the co_await below. Keep it that way: the
    // vault may change while the request is under way.
    const crypto::Identity &identity = _vault.identity();
    const QByteArray channel = crypto::fromHex(request.channelId);
    const QByteArray browserKey = crypto::fromBase64(request.browserPublicKey);
    // X25519 and Ed25519 take microseconds: no worker needed.
    const QByteArray sealedSeed = crypto::blocking::seal(_vault.seed(), browserKey);
    // The signature ties the approval to this channel, browser key and origin. The origin must go
    // in exactly as received; a trimmed or shortened one gives a different challenge.
    const QByteArray challenge = crypto::signInChallenge(channel, browserKey, request.origin);
    const QByteArray signature = crypto::blocking::sign(challenge, identity.signingKeys.privateKey);

    std::optional<QString> refusal;
    try {
        // The match code sent is the one the user picked, not request.matchCode, and the two are
        // not compared here.
        auto call = _api.post(QStringLiteral("/auth/scan/channel/%1/approve").arg(request.channelId),
                              QJsonObject{{QStringLiteral("sealedSeed"), crypto::toBase64(sealedSeed)},
                                          {QStringLiteral("signature"), crypto::toBase64(signature)},
                                          {QStringLiteral("matchCode"), chosen}});
        co_await std::move(call);
    } catch (const ApiException &error) {
        refusal = error.message();
    }
    if (refusal) {
        throw SignInApprovalFailure(*refusal);
    }
}

// Works for expired or otherwise unusable requests too: only the channel id is checked, because it
// goes into the path. With a bad id nothing is sent. The caller cannot tell whether the service
// took the refusal.
QCoro::Task<void> SignInApproval::reject(SignInRequest request)
{
    if (!isChannelId(request.channelId)) {
        co_return;
    }
    try {
        auto call = _api.post(QStringLiteral("/auth/scan/channel/%1/reject").arg(request.channelId.toLower()));
        co_await std::move(call);
    } catch (const ApiException &) {
        // Refusing locally is what matters; the channel lapses on the service by itself.
    }
}

} // namespace quorvel
