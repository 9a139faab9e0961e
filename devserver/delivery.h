#pragma once
// Turning a submitted message into what each local recipient receives.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvel::devserver {

/// The body a recipient stores and the attachments kept apart from it.
struct SplitMessage {
    QByteArray body;
    QList<QByteArray> apart;
};

/// At most 240 characters of `text` with runs of white space made one space, "…" added when cut.
QString previewOf(const QString &text);

} // namespace quorvel::devserver
