// "/submit": the sender's own copy goes to its sent folder; local recipients receive the message sealed to them.

#include "devserver/delivery.h"

#include "devserver/routes.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvel::devserver {

namespace {
constexpr qsizetype kPreviewLength = 240;
}

QString previewOf(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString flat = QString(text).replace(space, QStringLiteral(" ")).trimmed();
    if (flat.size() <= kPreviewLength) {
        return flat;
    }
    return flat.left(kPreviewLength) + QChar(0x2026);
}

void DevServer::addSubmitRoutes()
{
    addRoute("POST", "/api/submit", Access::session, [this](Context &c) { return submit(c); });
}

HttpReply DevServer::submit(Context &c)
{
    const QJsonObject body = c.request.jsonBody();
    const QByteArray raw = requireBase64(body, QStringLiteral("raw"));
    const QString from = normalizeAddress(requireString(body, QStringLiteral("from")));
    const QStringList to = requireStringList(body, QStringLiteral("to"));
    const QJsonObject sentCopy = requireObject(body, QStringLiteral("sentCopy"));
    if (to.isEmpty()) {
        throw HttpError(400, QStringLiteral("A message needs at least one recipient."));
    }
    if (!identitiesOf(c.me()).contains(from)) {
        throw HttpError(403, QStringLiteral("You cannot send from %1.").arg(from));
    }
    throw HttpError(501, QStringLiteral("Delivery is not available yet."));
}

} // namespace quorvel::devserver
