#include "quorvel/client/services/key_transfer.h"

#include "quorvel/client/services/code_reading_hint.h"
#include "quorvel/client/services/visual_code_worker.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/visual_code.h"

namespace quorvel {

namespace {

constexpr int kPinDigits = 6;
// The largest multiple of 10 that fits in a byte: bytes below it map onto the digits evenly.
constexpr int kUnbiasedLimit = 250;

const QString kNoCode = QStringLiteral("No code found. Fill the circle in the frame and hold steady.");
const QString kWrongPin =
    QStringLiteral("That PIN did not open the code. Check the six digits on the other device and try again.");

} // namespace

std::chrono::milliseconds KeyTransferOffer::remaining(const QDateTime &now) const
{
    const qint64 left = now.msecsTo(expiresAt);
    return std::chrono::milliseconds(left > 0 ? left : 0);
}

QString drawPin()
{
    QString pin;
    pin.reserve(kPinDigits);
    while (pin.size() < kPinDigits) {
        // A batch of 16 bytes is nearly always enough: each byte is refused with probability 6/256.
        QByteArray batch = crypto::randomBytes(16);
        for (const char c : std::as_const(batch)) {
            const int value = static_cast<unsigned char>(c);
            if (value < kUnbiasedLimit && pin.size() < kPinDigits) {
                pin.append(QChar(u'0' + value % 10));
            }
        }
        crypto::wipe(batch);
    }
    return pin;
}

KeyTransfer::KeyTransfer(Vault &vault, std::chrono::milliseconds lifetime) : _vault(vault), _lifetime(lifetime) {}

QCoro::Task<KeyTransferOffer> KeyTransfer::createOffer()
{
    KeyTransferOffer offer;
    offer.pin = drawPin();
    // The encoder copies the seed before its first suspension: the vault may lock while the PIN is derived.
    auto encoding = crypto::encodeKeyTransfer(_vault.seed(), offer.pin);
    const QByteArray payload = co_await std::move(encoding);
    auto rendering = renderVisualCode(payload);
    offer.picture = co_await std::move(rendering);
    offer.expiresAt = QDateTime::currentDateTime().addMSecs(_lifetime.count());
    co_return offer;
}

QCoro::Task<crypto::SecretBytes> KeyTransfer::receive(QByteArray picture, QString pin)
{
    auto decoding = decodeVisualCodeDetailed(std::move(picture));
    const VisualCodeReading reading = co_await std::move(decoding);
    if (!reading.payload) {
        throw KeyTransferFailure(kNoCode, codeReadingHint(reading.diagnostics));
    }
    const auto kind = crypto::peekCodeType(*reading.payload);
    if (!kind) {
        throw KeyTransferFailure(QStringLiteral("That is not a Quorvel code."));
    }
    if (*kind != crypto::CodeType::keyTransfer) {
        throw KeyTransferFailure(
            QStringLiteral("That is a %1 code, not a key transfer code.").arg(crypto::codeTypeLabel(*kind)));
    }
    bool opened = false;
    crypto::SecretBytes seed;
    try {
        // The PIN-derived key lives and is wiped on the worker, whether or not the code opens.
        auto opening = crypto::decodeKeyTransfer(*reading.payload, pin);
        seed = co_await std::move(opening);
        opened = true;
    } catch (const std::exception &) {
        // A wrong PIN, a malformed one and a damaged code all read the same to the user.
    }
    if (!opened) {
        throw KeyTransferFailure(kWrongPin);
    }
    co_return seed;
}

} // namespace quorvel
